#pragma once

#include <QDialog>

class QComboBox;
class QFrame;
class QLabel;
class QPushButton;
class TForm1;

// The "AVI Parameters" dialog: picks the bit depth of the movie's frames.
// OK stores the pick in the main window's ChosenPixelFormat; the combo box
// opens empty every time.
class TOKBottomDlg : public QDialog {
    Q_OBJECT
public:
    explicit TOKBottomDlg(TForm1* owner);

    QFrame* Bevel1 = nullptr;
    QLabel* Label1 = nullptr;
    QComboBox* Choix = nullptr;
    QPushButton* OKBtn = nullptr;
    QPushButton* CancelBtn = nullptr;

    void OKBtnClick();

    // The pixel-format ordinal for an item index of Choix, or -1 when the
    // item (the empty fifth one, or none) changes nothing.
    static int OrdinalForItem(int index);

private:
    TForm1* owner_;
};

// A dialog of the same kind with its own caption; nothing shows it.
class TOKBottomDlg7 : public TOKBottomDlg {
    Q_OBJECT
public:
    explicit TOKBottomDlg7(TForm1* owner);
};
