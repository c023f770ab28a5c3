// Plays a movie in a player on a real window for a number of seconds and
// reports how playback kept up:
//   late ticks     ticks handled more than one period after their deadline
//                  (tick k is due at the start of playback + k periods);
//                  each listed with how long its handling took, and the
//                  first tick's handling time (it fetches the first frame
//                  since the window showed the movie's first one)
//   frames/s       frames drawn per second of playback
//   CPU per frame  the tick handler's CPU time per drawn frame (its own
//                  thread), split into the frame fetch (decoding through the
//                  frame getter, timed over the same frames on a getter of
//                  its own) and the draw (the rest: composing and putting it
//                  on the window); the CPU of all threads while ticks were
//                  handled (Qt converts images on helper threads); and the
//                  whole process's CPU time per frame.
//   bench_player MOVIE opaque|transparent SECONDS
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "Forms.h"
#include "MMSystem.h"
#include "vkAVI.h"

namespace {

double ThreadCpu()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double ProcessCpu()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Times every tick the player handles.
class TimingApplication : public TApplication {
public:
    using TApplication::TApplication;
    QObject* player = nullptr;
    QElapsedTimer clock;
    std::vector<double> tickWall;  // seconds since playback started, at handling
    std::vector<double> tickTook;  // seconds each tick's handling took
    double tickCpu = 0;
    double tickProcessCpu = 0;  // all threads' CPU while ticks were handled
    int ticks = 0;

    bool notify(QObject* receiver, QEvent* event) override
    {
        if (receiver != player || event->type() != MessageEventType() ||
            static_cast<TMessageEvent*>(event)->Msg != WM_PLAYERTICK)
            return TApplication::notify(receiver, event);
        tickWall.push_back(double(clock.nsecsElapsed()) / 1e9);
        const double cpu = ThreadCpu();
        const double processCpu = ProcessCpu();
        const bool result = TApplication::notify(receiver, event);
        tickTook.push_back(double(clock.nsecsElapsed()) / 1e9 - tickWall.back());
        tickCpu += ThreadCpu() - cpu;
        tickProcessCpu += ProcessCpu() - processCpu;
        ++ticks;
        return result;
    }
};

// CPU time of fetching the given number of frames through a getter of its own.
double FetchCpu(const QString& path, int frames, int length)
{
    PAVIFILE file = nullptr;
    PAVISTREAM stream = nullptr;
    const QByteArray name = QFile::encodeName(path);
    if (AVIFileOpen(&file, name.constData(), OF_READ, nullptr) != AVIERR_OK)
        return 0;
    AVIFileGetStream(file, &stream, streamtypeVIDEO, 0);
    PGETFRAME getter = AVIStreamGetFrameOpen(stream, nullptr);
    const double cpu = ThreadCpu();
    for (int i = 0; i < frames; ++i)
        AVIStreamGetFrame(getter, i % length);
    const double spent = ThreadCpu() - cpu;
    AVIStreamGetFrameClose(getter);
    AVIStreamRelease(stream);
    AVIFileRelease(file);
    return spent;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_player MOVIE opaque|transparent SECONDS\n");
        return 2;
    }
    TimingApplication app(argc, argv);
    const QString movie = QFile::decodeName(argv[1]);
    const bool transparent = QByteArray(argv[2]) == "transparent";
    const int seconds = std::atoi(argv[3]);

    QWidget window;
    window.setAutoFillBackground(true);
    auto* player = new TVkAVIPlayer(&window);
    player->SetTransparent(transparent);
    player->SetPlaySound(false);
    player->SetFileName(movie);
    if (player->FrameCount() == 0) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    window.resize(player->size());
    window.show();
    // Playback starts as a person would start it: once the window is on the
    // screen with the movie's first frame in it. On X the window shows some
    // round trips after show(); until then nothing has been painted.
    QElapsedTimer waiting;
    waiting.start();
    while (!(window.windowHandle() && window.windowHandle()->isExposed()) && waiting.elapsed() < 5000)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    while (waiting.elapsed() < 500)
        QApplication::processEvents(QEventLoop::AllEvents, 10);

    AVISTREAMINFO info{};
    {
        PAVIFILE file = nullptr;
        PAVISTREAM stream = nullptr;
        const QByteArray name = QFile::encodeName(movie);
        AVIFileOpen(&file, name.constData(), OF_READ, nullptr);
        AVIFileGetStream(file, &stream, streamtypeVIDEO, 0);
        AVIStreamInfo(stream, &info, sizeof info);
        AVIStreamRelease(stream);
        AVIFileRelease(file);
    }
    // The player's ticks keep the stream's exact period, scale / rate seconds.
    const double period = info.dwRate ? double(info.dwScale) / double(info.dwRate) : 0.0;

    app.player = player;
    const double processCpu = ProcessCpu();
    // Deadlines count from OnStart, which the player raises just before it
    // starts its timer (after decoding the frame the first tick shows).
    player->OnStart = [&](QObject*) { app.clock.start(); };
    player->Play(0, WORD(player->FrameCount() - 1), 0);
    QTimer::singleShot(seconds * 1000, [&] {
        player->Stop();
        app.quit();
    });
    app.exec();
    const double elapsed = double(app.clock.nsecsElapsed()) / 1e9;
    const double processSpent = ProcessCpu() - processCpu;

    int late = 0;
    double worst = 0;
    QString lateOnes;  // which ticks were late, and by how much
    for (std::size_t k = 0; k < app.tickWall.size(); ++k) {
        const double lateness = app.tickWall[k] - double(k + 1) * period;
        worst = std::max(worst, lateness);
        if (lateness > period) {
            ++late;
            lateOnes += QStringLiteral(" #%1 (%2 ms late, handled in %3 ms)")
                            .arg(k + 1)
                            .arg(lateness * 1000, 0, 'f', 1)
                            .arg(app.tickTook[k] * 1000, 0, 'f', 1);
        }
    }
    const int frames = app.ticks;
    const double fetch = FetchCpu(movie, frames, player->FrameCount());
    std::printf("%s %dx%d, period %.0f ms, %.1f s\n", transparent ? "transparent" : "opaque",
                player->width(), player->height(), period * 1000, elapsed);
    std::printf("  ticks handled %d (due %d), late %d, worst lateness %.1f ms\n", frames,
                int(elapsed / period), late, worst * 1000);
    if (late > 0)
        std::printf("  late:%s\n", qPrintable(lateOnes));
    if (!app.tickTook.empty())
        std::printf("  the first tick was handled in %.1f ms\n", app.tickTook.front() * 1000);
    std::printf("  frames drawn per second %.1f\n", frames / elapsed);
    std::printf("  CPU per frame: tick handler %.2f ms = fetch %.2f ms + draw %.2f ms;\n"
                "    all threads during ticks %.2f ms; whole process %.2f ms\n",
                app.tickCpu / frames * 1000, fetch / frames * 1000,
                (app.tickCpu - fetch) / frames * 1000, app.tickProcessCpu / frames * 1000,
                processSpent / frames * 1000);
    return 0;
}
