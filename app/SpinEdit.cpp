#include "SpinEdit.h"

#include <QLineEdit>
#include <algorithm>

#include "Forms.h"

TSpinEdit::TSpinEdit(QWidget* parent) : QSpinBox(parent) {}

QValidator::State TSpinEdit::validate(QString& text, int& /*pos*/) const
{
    // Any signed number may be typed; the range applies when it is read.
    int value = 0;
    if (text.isEmpty() || text == u"-" || text == u"+")
        return QValidator::Intermediate;
    return TryStrToInt(text, value) ? QValidator::Acceptable : QValidator::Invalid;
}

void TSpinEdit::fixup(QString& text) const
{
    text = QString::number(Value());
}

int TSpinEdit::Value() const
{
    int value = 0;
    if (!TryStrToInt(lineEdit()->text(), value))
        value = minimum();
    return std::clamp(value, minimum(), maximum());
}
