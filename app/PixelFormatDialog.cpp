#include "PixelFormatDialog.h"

#include <QComboBox>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

#include "Unit1.h"

TOKBottomDlg::TOKBottomDlg(TForm1* owner) : QDialog(owner), owner_(owner)
{
    setObjectName(QStringLiteral("OKBottomDlg"));
    setWindowTitle(QStringLiteral("AVI Parameters"));
    setFixedSize(313, 139);

    Bevel1 = new QFrame(this);
    Bevel1->setObjectName(QStringLiteral("Bevel1"));
    Bevel1->setFrameStyle(QFrame::Box | QFrame::Sunken);
    Bevel1->setGeometry(8, 8, 297, 81);

    Label1 = new QLabel(QStringLiteral("Pixel Format"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    QFont f(QStringLiteral("MS Sans Serif"));
    f.setPixelSize(16);
    Label1->setFont(f);
    Label1->setGeometry(24, 32, 87, 20);
    // Sized to its text in the font that is really installed.
    Label1->adjustSize();

    Choix = new QComboBox(this);
    Choix->setObjectName(QStringLiteral("Choix"));
    Choix->setEditable(true);
    Choix->setInsertPolicy(QComboBox::NoInsert);
    Choix->addItems({QStringLiteral("1bit"), QStringLiteral("4bit"), QStringLiteral("8bit"),
                     QStringLiteral("24bit"), QString()});
    Choix->setCurrentIndex(-1);
    Choix->setEditText(QString());
    Choix->setGeometry(136, 32, 145, 21);

    OKBtn = new QPushButton(QStringLiteral("OK"), this);
    OKBtn->setObjectName(QStringLiteral("OKBtn"));
    OKBtn->setGeometry(79, 101, 75, 25);
    OKBtn->setDefault(true);
    connect(OKBtn, &QPushButton::clicked, this, [this] { OKBtnClick(); });

    CancelBtn = new QPushButton(QStringLiteral("Cancel"), this);
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    CancelBtn->setGeometry(159, 101, 75, 25);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);

    setTabOrder(OKBtn, CancelBtn);
    setTabOrder(CancelBtn, Choix);
    OKBtn->setFocus();

    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
}

int TOKBottomDlg::OrdinalForItem(int index)
{
    switch (index) {
    case 0:
        return 1;  // pf1bit
    case 1:
        return 2;  // pf4bit
    case 2:
        return 3;  // pf8bit
    case 3:
        return 6;  // pf24bit
    default:
        return -1;
    }
}

void TOKBottomDlg::OKBtnClick()
{
    const int ordinal = OrdinalForItem(Choix->currentIndex());
    if (ordinal >= 0 && owner_)
        owner_->ChosenPixelFormat = ordinal;
    accept();
}

TOKBottomDlg7::TOKBottomDlg7(TForm1* owner) : TOKBottomDlg(owner)
{
    setObjectName(QStringLiteral("OKBottomDlg7"));
    setWindowTitle(QStringLiteral("OKBottomDlg7"));
}
