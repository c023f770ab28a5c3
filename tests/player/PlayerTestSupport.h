// Helpers for the player's tests: movies made through our video-file
// library (every frame a known picture), a shown form with one player on
// it, pixel reads of what the player shows, and a log of its events.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPointer>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AviFile.h"
#include "vkAVI.h"

namespace playertest {

// The colour of palette index i: every index has its own red value.
inline QRgb IndexColour(int i)
{
    return qRgb((i * 37) & 255, (i * 91 + 50) & 255, (i * 53 + 100) & 255);
}

// A movie whose pixels are palette indices: index(frame, x, y) with the
// colours of IndexColour. 8-bit movies store the indices with that palette
// (as they are, or RLE8-compressed); 24-bit movies store the colours.
struct MovieSpec {
    int width = 32;
    int height = 24;
    int bits = 24;
    bool rle = false;
    int frames = 30;
    DWORD scale = 1;
    DWORD rate = 25;
    bool audio = false;
    // The soundtrack: its format record (a WAVEFORMATEX unless formatRecord
    // gives other bytes; its nBlockAlign is the stream's sample size) and its
    // bytes (empty: 8-bit silence as long as the video).
    WAVEFORMATEX wave{WAVE_FORMAT_PCM, 1, 8000, 8000, 1, 8, 0};
    QByteArray formatRecord;
    QByteArray sound;
    std::function<int(int frame, int x, int y)> index = [](int frame, int, int) { return frame % 256; };
};

inline QByteArray Le32(std::uint32_t v)
{
    QByteArray b(4, 0);
    for (int i = 0; i < 4; ++i)
        b[i] = char((v >> (8 * i)) & 0xFF);
    return b;
}

// Rows bottom-up: runs of one index as (count, index), then end of line;
// end of bitmap after the last row.
inline QByteArray EncodeRle8(const MovieSpec& s, int frame)
{
    QByteArray out;
    for (int y = s.height - 1; y >= 0; --y) {
        int x = 0;
        while (x < s.width) {
            const int v = s.index(frame, x, y);
            int run = 1;
            while (x + run < s.width && run < 255 && s.index(frame, x + run, y) == v)
                ++run;
            out += char(run);
            out += char(v);
            x += run;
        }
        out += QByteArray("\0\0", 2);
    }
    out += QByteArray("\0\1", 2);
    return out;
}

inline QByteArray FrameBits(const MovieSpec& s, int frame)
{
    if (s.rle)
        return EncodeRle8(s, frame);
    const int stride = (s.width * s.bits + 31) / 32 * 4;
    QByteArray bits(stride * s.height, 0);
    for (int y = 0; y < s.height; ++y) {
        char* row = bits.data() + std::size_t(stride) * std::size_t(s.height - 1 - y);
        for (int x = 0; x < s.width; ++x) {
            const int i = s.index(frame, x, y);
            if (s.bits == 8) {
                row[x] = char(i);
            } else {
                const QRgb c = IndexColour(i);
                row[3 * x] = char(qBlue(c));
                row[3 * x + 1] = char(qGreen(c));
                row[3 * x + 2] = char(qRed(c));
            }
        }
    }
    return bits;
}

// Writes the movie through our library; false when any step fails.
inline bool WriteMovie(const QString& path, const MovieSpec& s)
{
    PAVIFILE file = nullptr;
    const QByteArray name = QFile::encodeName(path);
    if (AVIFileOpen(&file, name.constData(), OF_WRITE | OF_CREATE, nullptr) != AVIERR_OK)
        return false;
    bool ok = true;
    AVISTREAMINFOA info{};
    info.fccType = streamtypeVIDEO;
    info.dwScale = s.scale;
    info.dwRate = s.rate;
    info.rcFrame = {0, 0, s.width, s.height};
    PAVISTREAM video = nullptr;
    ok = AVIFileCreateStream(file, &video, &info) == AVIERR_OK;
    QByteArray format = Le32(40) + Le32(std::uint32_t(s.width)) + Le32(std::uint32_t(s.height)) +
                        QByteArray("\1\0", 2) + char(s.bits) + char(0) +
                        Le32(s.rle ? BI_RLE8 : BI_RGB) + Le32(0) + Le32(0) + Le32(0) +
                        Le32(s.bits == 8 ? 256 : 0) + Le32(0);
    if (s.bits == 8)
        for (int i = 0; i < 256; ++i) {
            const QRgb c = IndexColour(i);
            format += char(qBlue(c));
            format += char(qGreen(c));
            format += char(qRed(c));
            format += char(0);
        }
    for (int n = 0; ok && n < s.frames; ++n) {
        const QByteArray bits = FrameBits(s, n);
        if (n == 0) {
            if (s.rle)
                std::memcpy(format.data() + 20, Le32(std::uint32_t(bits.size())).constData(), 4);
            ok = AVIStreamSetFormat(video, 0, format.constData(), LONG(format.size())) == AVIERR_OK;
        }
        LONG sw = 0, bw = 0;
        ok = ok && AVIStreamWrite(video, n, 1, bits.constData(), LONG(bits.size()), AVIIF_KEYFRAME,
                                  &sw, &bw) == AVIERR_OK;
    }
    if (video)
        AVIStreamRelease(video);
    if (ok && s.audio) {
        AVISTREAMINFOA ai{};
        ai.fccType = streamtypeAUDIO;
        ai.dwScale = 1;
        ai.dwRate = s.wave.nSamplesPerSec;
        ai.dwSampleSize = s.wave.nBlockAlign;
        PAVISTREAM audio = nullptr;
        ok = AVIFileCreateStream(file, &audio, &ai) == AVIERR_OK;
        const QByteArray record =
            s.formatRecord.isEmpty()
                ? QByteArray(reinterpret_cast<const char*>(&s.wave), sizeof s.wave)
                : s.formatRecord;
        ok = ok && AVIStreamSetFormat(audio, 0, record.constData(), LONG(record.size())) == AVIERR_OK;
        const QByteArray samples =
            s.sound.isEmpty()
                ? QByteArray(8000 * s.frames * LONG(s.scale) / LONG(s.rate), char(0x80))
                : s.sound;
        LONG sw = 0, bw = 0;
        ok = ok && AVIStreamWrite(audio, 0, LONG(samples.size()), samples.constData(),
                                  LONG(samples.size()), AVIIF_KEYFRAME, &sw, &bw) == AVIERR_OK;
        if (audio)
            AVIStreamRelease(audio);
    }
    while (AVIFileRelease(file) > 0) {
    }
    return ok;
}

// What each event of a player did, in order ("open", "close", "start",
// "stop"), with the position at the time.
struct EventLog {
    std::vector<std::string> events;
    QPointer<TVkAVIPlayer> player;
    EventLog() = default;
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;
    ~EventLog()
    {
        if (player)
            player->OnOpen = player->OnClose = player->OnStart = player->OnStop = nullptr;
    }
    void Attach(TVkAVIPlayer* p)
    {
        player = p;
        p->OnOpen = [this](QObject*) { events.push_back("open"); };
        p->OnClose = [this](QObject*) { events.push_back("close"); };
        p->OnStart = [this](QObject*) { events.push_back("start"); };
        p->OnStop = [this](QObject*) { events.push_back("stop"); };
    }
};

// A shown form with a fixed background colour and one player on it.
class PlayerFixture : public ::testing::Test {
protected:
    static constexpr QRgb kFormColour = 0xFFC8B4A0;  // rgb(200, 180, 160)

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        form = std::make_unique<QWidget>();
        form->setAutoFillBackground(true);
        QPalette pal = form->palette();
        pal.setColor(QPalette::Window, QColor::fromRgb(kFormColour));
        form->setPalette(pal);
        form->resize(600, 400);
        player = new TVkAVIPlayer(form.get());
        player->move(50, 40);
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }

    void TearDown() override { form.reset(); }

    QString Movie(const char* name, const MovieSpec& spec)
    {
        const QString path = dir.filePath(QString::fromUtf8(name));
        EXPECT_TRUE(WriteMovie(path, spec)) << name;
        return path;
    }

    // What the screen shows of a widget (the player by default), as its
    // window last painted it: pending repaints are not done first.
    QImage Shot(QWidget* w = nullptr)
    {
        if (!w)
            w = player;
        QWidget* window = w->window();
        const QPoint at = w->mapTo(window, QPoint(0, 0));
        return window->screen()
            ->grabWindow(window->winId(), at.x(), at.y(), w->width(), w->height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }
    // The same after the queued repaints are done (a transparent player's
    // paint may queue a draw over a new snapshot).
    QImage Settled(QWidget* w = nullptr)
    {
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
        return Shot(w);
    }

    // Delivers one tick as the timer would.
    void Tick(TVkAVIPlayer* p = nullptr) { SendMessage(p ? p : player, WM_PLAYERTICK, 0, 0); }

    QTemporaryDir dir;
    std::unique_ptr<QWidget> form;
    TVkAVIPlayer* player = nullptr;
};

// The frame of a solid movie that the picture at (x, y) shows, or -1.
inline int FrameShown(const QImage& image, int x, int y)
{
    const QRgb c = image.pixel(x, y) & 0xFFFFFF;
    for (int i = 0; i < 256; ++i)
        if ((IndexColour(i) & 0xFFFFFF) == c)
            return i;
    return -1;
}

}  // namespace playertest
