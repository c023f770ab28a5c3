// Plays a 1280x720 25 fps movie with an MP3 soundtrack (made by the script
// with ffmpeg: a quiet 440 Hz tone with a loud 20 ms burst at every whole
// second) in a player, listening to the sound server's sink through its
// monitor (parec, 20 ms latency), and reports:
//   underruns    gaps in the tone (runs of 5 ms or more of exact silence)
//                between the first sound and Stop
//   A/V offset   when the burst of second k came out of the monitor minus
//                when frame 25k was put on screen, for the first and the
//                last whole second heard
//   CPU          the process's CPU time per second of playing, with the
//                sound and with PlaySound off (the difference is the
//                sound's cost: reading, decoding and the device)
//   bench_mp3 SINK MOVIE SECONDS      (a PulseAudio server must be running)
#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>
#include <QWidget>

#include <sys/resource.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vkAVI.h"

namespace {

constexpr int kRate = 22050;
constexpr int kFps = 25;
constexpr int kBurstLevel = 12000;  // the tone peaks near 3300
constexpr int kGapSamples = kRate / 200;

double CpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Stamp {
    double ms;
    std::int64_t value;  // samples recorded, or the player's position
};

// The wall time at which a value was first reached, interpolated between
// the stamps around it.
double WhenReached(const std::vector<Stamp>& stamps, std::int64_t value)
{
    for (std::size_t i = 1; i < stamps.size(); ++i)
        if (stamps[i].value >= value) {
            const Stamp& a = stamps[i - 1];
            const Stamp& b = stamps[i];
            if (b.value == a.value)
                return b.ms;
            return a.ms + (b.ms - a.ms) * double(value - a.value) / double(b.value - a.value);
        }
    return -1;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: bench_mp3 SINK MOVIE SECONDS\n");
        return 2;
    }
    const QString sink = QString::fromLocal8Bit(argv[1]);
    const QString movie = QString::fromLocal8Bit(argv[2]);
    const int seconds = std::atoi(argv[3]);

    QWidget form;
    form.resize(1300, 740);
    auto* player = new TVkAVIPlayer(&form);
    player->SetTransparent(false);
    player->SetFileName(movie);
    if (player->FrameCount() < (seconds + 1) * kFps) {
        std::fprintf(stderr, "the movie is too short or could not be opened\n");
        return 1;
    }
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        std::fprintf(stderr, "the window was not shown\n");

    QProcess parec;
    parec.start("parec", {"-d", sink + ".monitor", "--raw", "--format=s16le",
                          "--rate=" + QString::number(kRate), "--channels=1", "--latency-msec=20"});
    if (!parec.waitForStarted(5000)) {
        std::fprintf(stderr, "parec did not start\n");
        return 1;
    }
    QByteArray raw;
    auto recorded = [&]() -> std::int64_t {
        raw += parec.readAllStandardOutput();
        return raw.size() / 2;
    };
    auto sample = [&](std::int64_t i) {
        std::int16_t v;
        std::memcpy(&v, raw.constData() + 2 * i, 2);
        return v;
    };
    // The idle sink moves sound in 2-second blocks: keep it busy first.
    QTest::qWait(2500);
    const std::int64_t quiet = recorded();

    // Playing with sound: stamps of what was recorded and what was shown.
    QElapsedTimer clock;
    clock.start();
    std::vector<Stamp> heard{{0, quiet}}, shown{{0, 0}};
    const double cpu0 = CpuSeconds();
    player->Play(0, WORD(player->FrameCount() - 1), 1);
    while (clock.elapsed() < qint64(seconds) * 1000) {
        QTest::qWait(1);
        const double now = double(clock.nsecsElapsed()) / 1e6;
        heard.push_back({now, recorded()});
        shown.push_back({now, player->Position()});
    }
    const double cpuSound = (CpuSeconds() - cpu0) / seconds;
    const std::int64_t atStop = recorded();
    player->Stop();

    // The first sound, then the bursts and the gaps.
    std::int64_t start = quiet;
    while (start < atStop && sample(start) == 0)
        ++start;
    std::vector<std::int64_t> bursts;  // recorded index of each second's burst
    int underruns = 0;
    std::int64_t zeros = 0;
    for (std::int64_t i = start; i < atStop; ++i) {
        const int v = std::abs(int(sample(i)));
        zeros = v == 0 ? zeros + 1 : 0;
        if (zeros == kGapSamples) {
            ++underruns;
            std::printf("gap at %.3f s of sound\n", double(i - start) / kRate);
        }
        if (v >= kBurstLevel && (bursts.empty() || i - bursts.back() > kRate / 2))
            bursts.push_back(i);
    }
    // Burst k (k = 1, 2, ...: the one at 0 s starts the sound) against
    // frame 25k. The sample arrived when the recording reached it; the
    // frame was on screen when the position reached it.
    // The burst's second, from its place in the recording.
    auto second = [&](std::size_t k) { return std::llround(double(bursts[k] - bursts[0]) / kRate); };
    auto offset = [&](std::size_t k) {
        const double soundMs = WhenReached(heard, bursts[k] + 1);
        const double frameMs = WhenReached(shown, second(k) * kFps);
        return soundMs - frameMs;
    };

    // The same movie without sound: what playing costs without it.
    QTest::qWait(500);
    player->SetPlaySound(false);
    const int quietSeconds = std::max(5, seconds / 3);
    const double cpu1 = CpuSeconds();
    clock.restart();
    player->Play(0, WORD(player->FrameCount() - 1), 1);
    while (clock.elapsed() < qint64(quietSeconds) * 1000)
        QTest::qWait(5);
    const double cpuSilent = (CpuSeconds() - cpu1) / quietSeconds;
    player->Stop();

    std::printf("played %d s of 1280x720 video with MP3 sound\n", seconds);
    std::printf("underruns (gaps of 5 ms or more in the tone): %d\n", underruns);
    if (bursts.size() >= 3)
        std::printf("A/V offset (sound minus frame) at %lld s: %+.1f ms, at %lld s: %+.1f ms\n", second(1),
                    offset(1), second(bursts.size() - 1), offset(bursts.size() - 1));
    else
        std::printf("A/V offset: too few bursts heard (%zu)\n", bursts.size());
    std::printf("CPU per second of playing: %.1f ms with sound, %.1f ms without (sound: %.1f ms)\n",
                cpuSound * 1000, cpuSilent * 1000, (cpuSound - cpuSilent) * 1000);
    parec.kill();
    parec.waitForFinished(5000);
    return 0;
}
