// Start-up: the application object with its title, the main window, the
// secondary windows (created hidden), then the event loop. Files named on
// the command line open once the window shows.
#include <csignal>

#include <QFile>
#include <QTimer>

#include "AboutBox.h"
#include "Forms.h"
#include "HelpForm.h"
#include "PixelFormatDialog.h"
#include "Unit1.h"

int main(int argc, char** argv)
{
    // Under a file-size limit (ulimit -f, a quota) a write past it then
    // fails with EFBIG, which Create reports with its file, instead of the
    // signal closing the window mid-save.
    std::signal(SIGXFSZ, SIG_IGN);
    TApplication app(argc, argv);
    app.SetTitle(QStringLiteral("Reelwright"));
    // The desktop entry's name: lets a desktop match the window to the
    // installed entry and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.reelwright.Reelwright"));

    TForm1 form;
    // Hidden instances of the secondary windows; the commands that show
    // these windows make fresh ones.
    TAboutBox aboutBox(&form);
    TOKBottomDlg okBottomDlg(&form);
    TForm6 form6(&form);
    TOKBottomDlg7 okBottomDlg7(&form);

    // What is left of the arguments once Qt has taken its own options.
    QStringList files;
    for (int i = 1; i < argc; ++i)
        files << QFile::decodeName(argv[i]);

    form.show();
    if (!files.isEmpty())
        QTimer::singleShot(0, &form, [&form, files] { form.OpenFiles(files); });
    return app.exec();
}
