// Start-up: the application object with its title, the main window, the
// secondary windows (created hidden), then the event loop.
#include <QTimer>

#include "AboutBox.h"
#include "Forms.h"
#include "HelpForm.h"
#include "PixelFormatDialog.h"
#include "Unit1.h"

int main(int argc, char** argv)
{
    TApplication app(argc, argv);
    app.SetTitle(QStringLiteral("Reelwright"));

    TForm1 form;
    // Hidden instances of the secondary windows; the commands that show
    // these windows make fresh ones.
    TAboutBox aboutBox(&form);
    TOKBottomDlg okBottomDlg(&form);
    TForm6 form6(&form);
    TOKBottomDlg7 okBottomDlg7(&form);

    form.show();
    return app.exec();
}
