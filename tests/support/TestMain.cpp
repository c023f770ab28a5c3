// Test entry point: the program's real application object, offscreen unless the caller chose
// a platform (tests that drive Xvfb set QT_QPA_PLATFORM=xcb themselves).
#include <gtest/gtest.h>

#include "Forms.h"
#include <QDir>
#include <QFile>
#include <unistd.h>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (!std::getenv("XDG_RUNTIME_DIR")) {
        QString dir = QDir::tempPath() + "/reelwright-xdg-" + QString::number(getuid());
        QDir().mkpath(dir);
        QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                       QFileDevice::ExeOwner);
        setenv("XDG_RUNTIME_DIR", dir.toLocal8Bit().constData(), 1);
    }
    testing::InitGoogleTest(&argc, argv);
    TApplication app(argc, argv);
    app.SetTitle(QStringLiteral("Reelwright"));
    return RUN_ALL_TESTS();
}
