// For the benchmarks that drive the window's commands: the offscreen
// platform unless a display is named, and a save dialog that confirms a
// fixed name without showing itself.
#pragma once

#include <QtGlobal>

#include "CustomOpenDialog.h"

// Call before the application object is made.
inline void UseOffscreenUnlessDisplayed()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

class FixedSaveDialog : public TCustomSaveDialog {
public:
    FixedSaveDialog(QWidget* owner, QString name) : TCustomSaveDialog(owner), name_(std::move(name)) {}
    bool Execute() override
    {
        FileName = name_;
        return true;
    }

private:
    QString name_;
};
