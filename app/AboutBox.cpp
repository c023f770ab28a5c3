/*
 * Builds the whole dialog in one constructor, at set pixel places inside a fixed size, with every
 * control owned by the dialog as its child and OK closing it through accept.
 */
#include "AboutBox.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

#include "Unit1.h"

TAboutBox::TAboutBox(QWidget* owner) : QDialog(owner)
{
    setObjectName(QStringLiteral("AboutBox"));
    setWindowTitle(QStringLiteral("About Reelwright " REELWRIGHT_VERSION));
    setFixedSize(298, 182);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    // The window-frame colour of the platform's classic scheme: black.
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(0, 0, 0));
    setPalette(p);
    setAutoFillBackground(true);

    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(14, 13, 33, 33);
    Image1->setScaledContents(true);
    Image1->setPixmap(ProgramIcon().pixmap(32, 32));

    Label1 = new QLabel(QStringLiteral("Reelwright " REELWRIGHT_VERSION), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    QFont f(QStringLiteral("MS Sans Serif"));
    f.setPixelSize(19);
    f.setBold(true);
    Label1->setFont(f);
    QPalette lp = Label1->palette();
    // White, because a dark default text colour would vanish against the black background.
    lp.setColor(QPalette::WindowText, Qt::white);
    Label1->setPalette(lp);
    Label1->move(63, 14);
    Label1->adjustSize();

    OKButton = new QPushButton(QStringLiteral("OK"), this);
    OKButton->setObjectName(QStringLiteral("OKButton"));
    OKButton->setGeometry(111, 145, 75, 25);
    OKButton->setDefault(true);
    OKButton->setAutoDefault(true);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
    OKButton->setFocus();

    // The fixed size is already in force, so rect() has its centre at (148, 90). On a 1920 x 1080
    // screen at the origin the box goes to (959 - 148, 539 - 90) = (811, 449).
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
}
