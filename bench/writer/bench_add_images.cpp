// The window's Add Images with many pictures, then Create AVI, on a real
// main window (offscreen unless a display is named), driven without the
// dialogs:
//   bench_add_images OUT.avi COUNT IMAGE...
// adds the images COUNT times over (each addition an entry of its own,
// reading its file again), then makes a 1280x720 movie of them at 2 frames each. Prints
// the seconds each step took and the peak memory after each, in MB.
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

#include "WindowBench.h"
#include "Unit1.h"

namespace {

double PeakMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: bench_add_images OUT.avi COUNT IMAGE...\n");
        return 2;
    }
    UseOffscreenUnlessDisplayed();
    TApplication app(argc, argv);
    TForm1 form;
    form.show();
    QStringList paths;
    for (int round = 0; round < std::atoi(argv[2]); ++round)
        for (int i = 3; i < argc; ++i)
            paths << QString::fromLocal8Bit(argv[i]);

    QElapsedTimer t;
    t.start();
    form.AddImageFiles(paths);
    std::printf("add %d pictures: %.2f s, peak %.0f MB\n", form.ListBox1->count(), t.nsecsElapsed() / 1e9,
                PeakMegabytes());

    for (TListEntry& e : form.Movie.entries)
        e.count = 2;
    form.Edit2->setText(QStringLiteral("1280"));
    form.Edit3->setText(QStringLiteral("720"));
    form.SpinEdit1->setValue(25);
    // The .avi the command appends goes on the name given.
    QString out = QString::fromLocal8Bit(argv[1]);
    if (out.endsWith(QStringLiteral(".avi")))
        out.chop(4);
    form.Save = new FixedSaveDialog(&form, out);
    t.restart();
    form.Create1Click();
    std::printf("create %zu frames: %.2f s, peak %.0f MB\n", form.Movie.entries.size() * 2, t.nsecsElapsed() / 1e9,
                PeakMegabytes());
    return 0;
}
