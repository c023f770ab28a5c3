// The main window's number box (SpinEdit1, frames per second).
#pragma once

#include <QSpinBox>

// A spin edit that, like the platform's, lets any text be typed; Value()
// reads the text when the program asks, so a value typed but not yet
// confirmed counts.
class TSpinEdit : public QSpinBox {
    Q_OBJECT
public:
    explicit TSpinEdit(QWidget* parent);
    // The text as an integer (the minimum when it is not one), limited to
    // the range.
    int Value() const;

protected:
    QValidator::State validate(QString& text, int& pos) const override;
    void fixup(QString& text) const override;
};
