// Plays a 25 fps movie with a soundtrack (written through our library) in a
// player and listens to the sound server's sink through its monitor
// (parec, 20 ms latency), reporting:
//   start-up     time from Play to the first sound sample coming out of the
//                monitor (the recorder's own latency included)
//   A/V offset   the movie time of the sound being heard minus the movie
//                time of the frame on screen, one second into playback and
//                after SECONDS; the frames follow the timer and the sound
//                the device's clock, and nothing resynchronises them.
// The sound's samples carry their own position (every 16 samples one step
// of a counter), so a recorded sample tells where in the movie it lies.
//   bench_sound SINK SECONDS      (a PulseAudio server must be running)
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "AviFile.h"
#include "vkAVI.h"

namespace {

constexpr int kRate = 22050;
constexpr int kFps = 25;
constexpr int kStep = 16;       // samples per counter step
constexpr int kSteps = 30000;   // the counter wraps after this many steps

std::int16_t SampleAt(std::int64_t i) { return std::int16_t(1 + (i / kStep) % kSteps); }

QByteArray Le32(std::uint32_t v)
{
    return QByteArray(reinterpret_cast<const char*>(&v), 4);
}

bool WriteMovie(const QString& path, int frames)
{
    PAVIFILE file = nullptr;
    if (AVIFileOpen(&file, QFile::encodeName(path).constData(), OF_WRITE | OF_CREATE, nullptr) !=
        AVIERR_OK)
        return false;
    AVISTREAMINFOA vi{};
    vi.fccType = streamtypeVIDEO;
    vi.dwScale = 1;
    vi.dwRate = kFps;
    vi.rcFrame = {0, 0, 16, 16};
    PAVISTREAM video = nullptr;
    bool ok = AVIFileCreateStream(file, &video, &vi) == AVIERR_OK;
    const QByteArray format = Le32(40) + Le32(16) + Le32(16) + QByteArray("\1\0\x18\0", 4) +
                              Le32(BI_RGB) + Le32(0) + Le32(0) + Le32(0) + Le32(0) + Le32(0);
    ok = ok && AVIStreamSetFormat(video, 0, format.constData(), LONG(format.size())) == AVIERR_OK;
    for (int n = 0; ok && n < frames; ++n) {
        const QByteArray bits(16 * 16 * 3, char(n & 0xFF));
        LONG sw = 0, bw = 0;
        ok = AVIStreamWrite(video, n, 1, bits.constData(), LONG(bits.size()), AVIIF_KEYFRAME, &sw,
                            &bw) == AVIERR_OK;
    }
    if (video)
        AVIStreamRelease(video);
    AVISTREAMINFOA ai{};
    ai.fccType = streamtypeAUDIO;
    ai.dwScale = 1;
    ai.dwRate = kRate;
    ai.dwSampleSize = 2;
    PAVISTREAM audio = nullptr;
    ok = ok && AVIFileCreateStream(file, &audio, &ai) == AVIERR_OK;
    const WAVEFORMATEX wf{WAVE_FORMAT_PCM, 1, kRate, 2 * kRate, 2, 16, 0};
    ok = ok && AVIStreamSetFormat(audio, 0, &wf, sizeof wf) == AVIERR_OK;
    const std::int64_t samples = std::int64_t(frames) * kRate / kFps;
    std::vector<std::int16_t> sound(static_cast<std::size_t>(samples));
    for (std::int64_t i = 0; i < samples; ++i)
        sound[std::size_t(i)] = SampleAt(i);
    LONG sw = 0, bw = 0;
    ok = ok && AVIStreamWrite(audio, 0, LONG(samples), sound.data(), LONG(samples * 2),
                              AVIIF_KEYFRAME, &sw, &bw) == AVIERR_OK;
    if (audio)
        AVIStreamRelease(audio);
    while (AVIFileRelease(file) > 0) {
    }
    return ok;
}

// The movie sample that a recorded value stands for, the one nearest to
// the expected position (the counter wraps).
std::int64_t Locate(std::int16_t value, std::int64_t expected)
{
    const std::int64_t base = std::int64_t(value - 1) * kStep + kStep / 2;
    const std::int64_t period = std::int64_t(kStep) * kSteps;
    const std::int64_t m = std::llround(double(expected - base) / double(period));
    return base + m * period;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_sound SINK SECONDS\n");
        return 2;
    }
    const QString sink = QString::fromLocal8Bit(argv[1]);
    const int seconds = std::atoi(argv[2]);
    QTemporaryDir dir;
    const QString path = dir.filePath("sound.avi");
    if (!WriteMovie(path, (seconds + 5) * kFps)) {
        std::fprintf(stderr, "could not write the movie\n");
        return 1;
    }

    QWidget form;
    form.resize(200, 100);
    auto* player = new TVkAVIPlayer(&form);
    player->SetTransparent(false);
    player->SetFileName(path);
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
    auto recorded = [&]() -> std::size_t {
        raw += parec.readAllStandardOutput();
        return std::size_t(raw.size()) / 2;
    };
    auto sample = [&](std::size_t i) {
        std::int16_t v;
        std::memcpy(&v, raw.constData() + 2 * i, 2);
        return v;
    };
    // The idle sink moves sound in 2-second blocks: keep it busy first.
    QTest::qWait(2500);
    const std::size_t quiet = recorded();

    QElapsedTimer clock;
    clock.start();
    player->Play(0, WORD(player->FrameCount() - 1), 1);
    double startupMs = -1;
    std::size_t scanned = quiet;
    while (startupMs < 0 && clock.elapsed() < 5000) {
        QTest::qWait(1);
        const std::size_t n = recorded();
        for (; scanned < n; ++scanned)
            if (sample(scanned) != 0) {
                // The chunk's last sample arrived now; this one earlier.
                startupMs = double(clock.nsecsElapsed()) / 1e6 - double(n - 1 - scanned) * 1000.0 / kRate;
                break;
            }
    }

    auto offsetMs = [&]() {
        const std::size_t n = recorded();
        const double videoMs = player->Position() * 1000.0 / kFps;
        const auto expected = std::int64_t(videoMs * kRate / 1000.0);
        const double audioMs = double(Locate(sample(n - 1), expected)) * 1000.0 / kRate;
        return audioMs - videoMs;
    };
    QTest::qWait(int(1000 - clock.elapsed()));
    const double early = offsetMs();
    QTest::qWait(int(qint64(seconds) * 1000 - clock.elapsed()));
    const double late = offsetMs();
    player->Stop();

    std::printf("start-up (Play to first sample out of the monitor): %.1f ms\n", startupMs);
    std::printf("A/V offset (sound minus frame) after 1 s: %+.1f ms, after %d s: %+.1f ms\n", early,
                seconds, late);
    std::printf("frame period: %.1f ms (one tick = %d ms of frame time)\n", 1000.0 / kFps,
                1000 / kFps);
    parec.kill();
    parec.waitForFinished(5000);
    return 0;
}
