// The window's Extract command on a real main window (offscreen unless a
// display is named), timed from the click to the last file written:
//   bench_extract MOVIE FIRST LAST BASE bmp|jpg|gif
// The save dialog is answered with BASE at once; the time printed (seconds)
// covers the frames only.
#include <QElapsedTimer>
#include <QLineEdit>
#include <QRadioButton>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "WindowBench.h"
#include "Unit1.h"

int main(int argc, char** argv)
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: bench_extract MOVIE FIRST LAST BASE bmp|jpg|gif\n");
        return 2;
    }
    UseOffscreenUnlessDisplayed();
    TApplication app(argc, argv);
    TForm1 form;
    form.show();
    form.aaa->SetPlaySound(false);
    form.aaa->SetFileName(QString::fromLocal8Bit(argv[1]));
    form.SaveExtract = new FixedSaveDialog(&form, QString::fromLocal8Bit(argv[4]));
    form.Edit5->setText(QString::fromLocal8Bit(argv[2]));
    form.Edit6->setText(QString::fromLocal8Bit(argv[3]));
    if (std::strcmp(argv[5], "jpg") == 0)
        form.RadioButton2->setChecked(true);
    else if (std::strcmp(argv[5], "gif") == 0)
        form.RadioButton3->setChecked(true);
    QCoreApplication::processEvents();
    QElapsedTimer t;
    t.start();
    form.Button12Click();
    std::printf("%.3f\n", double(t.nsecsElapsed()) / 1e9);
    return 0;
}
