// The window's image list with thousands of camera photos, on a real main
// window (offscreen unless a display is named), driven without the dialogs:
//   bench_photo_list LIST [ESC_AT]
// adds the pictures named in LIST (a path a line) in one Add Images, as
// the dialog hands them over. With ESC_AT, Esc is pressed once the progress
// bar reaches that value. Prints one line of key=value pairs: entries
// added, seconds, the distinct values the progress bar showed, the
// resident memory after adding and its peak (MB, 1,000,000 bytes).
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QListWidget>
#include <QProgressBar>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "Unit1.h"
#include "WindowBench.h"

namespace {

// A field of /proc/self/status in MB ("VmRSS", "VmHWM").
double StatusMegabytes(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(line.indexOf(':') + 1).trimmed().split(' ').value(0).toDouble() * 1024 / 1e6;
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_photo_list LIST [ESC_AT]\n");
        return 2;
    }
    UseOffscreenUnlessDisplayed();
    TApplication app(argc, argv);
    TForm1 form;
    form.show();
    QFile list(QString::fromLocal8Bit(argv[1]));
    if (!list.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 2;
    }
    QStringList paths;
    for (const QByteArray& line : list.readAll().split('\n'))
        if (!line.isEmpty())
            paths << QFile::decodeName(line);
    const int escAt = argc > 2 ? std::atoi(argv[2]) : -1;

    // The bar as the window paints it: sampled whenever the add loop lets
    // the event loop run.
    std::set<int> barValues;
    bool escSent = false;
    QElapsedTimer sinceEsc;
    QTimer watch;
    watch.setInterval(1);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const int value = form.ProgressBar1->value();
        barValues.insert(value);
        if (escAt >= 0 && !escSent && value >= escAt) {
            escSent = true;
            sinceEsc.start();
            QCoreApplication::postEvent(&form, new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
        }
    });
    watch.start();

    QElapsedTimer t;
    t.start();
    form.AddImageFiles(paths);
    const double seconds = t.nsecsElapsed() / 1e9;
    watch.stop();
    barValues.erase(0);
    std::printf("entries=%d seconds=%.2f bar_values=%zu rss_mb=%.0f peak_mb=%.0f", form.ListBox1->count(), seconds,
                barValues.size(), StatusMegabytes("VmRSS"), StatusMegabytes("VmHWM"));
    if (escSent)
        std::printf(" esc_to_stop_s=%.3f", sinceEsc.nsecsElapsed() / 1e9);
    std::printf("\n");
    return 0;
}
