#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

// The about box: the program's icon and name, and an OK button.
class TAboutBox : public QDialog {
    Q_OBJECT
public:
    explicit TAboutBox(QWidget* owner);

    QLabel* Image1 = nullptr;
    QLabel* Label1 = nullptr;
    QPushButton* OKButton = nullptr;
};
