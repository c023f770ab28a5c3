// Fixtures for the writer's tests: small bitmaps and WAV files made here,
// a writer with folders of its own, and a stand-in for a full disk.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QTemporaryDir>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

#include "AviWriterComp.h"
#include "TestSupport.h"

namespace writertest {

// A bitmap of the given size filled by f(x, y) -> QRgb.
template <typename F>
std::unique_ptr<TBitmap> MakeBitmap(int w, int h, F f)
{
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, f(x, y));
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->SetImage(image);
    return bitmap;
}

// A colourful test picture whose pixels differ from their neighbours.
inline std::unique_ptr<TBitmap> Pattern(int w, int h, int seed)
{
    return MakeBitmap(w, h, [seed](int x, int y) {
        return qRgb((x * 37 + seed * 91) & 255, (y * 53 + seed * 17) & 255, ((x ^ y) * 29 + seed) & 255);
    });
}

// A PCM WAV file's bytes.
inline QByteArray MakeWav(int channels, int rate, int bits, const std::vector<std::int16_t>& samples)
{
    QByteArray data;
    for (std::int16_t s : samples) {
        if (bits == 8)
            data.append(char(std::uint8_t((s >> 8) + 128)));
        else
            data.append(reinterpret_cast<const char*>(&s), 2);
    }
    auto u32 = [](QByteArray& b, std::uint32_t v) { b.append(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [](QByteArray& b, std::uint16_t v) { b.append(reinterpret_cast<const char*>(&v), 2); };
    QByteArray wav("RIFF");
    u32(wav, 36 + std::uint32_t(data.size()));
    wav.append("WAVEfmt ");
    u32(wav, 16);
    u16(wav, 1);                                          // wFormatTag PCM
    u16(wav, std::uint16_t(channels));                    // nChannels
    u32(wav, std::uint32_t(rate));                        // nSamplesPerSec
    u32(wav, std::uint32_t(rate * channels * bits / 8));  // nAvgBytesPerSec
    u16(wav, std::uint16_t(channels * bits / 8));         // nBlockAlign
    u16(wav, std::uint16_t(bits));                        // wBitsPerSample
    wav.append("data");
    u32(wav, std::uint32_t(data.size()));
    wav.append(data);
    if (data.size() % 2)
        wav.append('\0');
    return wav;
}

inline std::vector<std::int16_t> Tone(int count)
{
    std::vector<std::int16_t> s(std::size_t(count), 0);
    for (int i = 0; i < count; ++i)
        s[std::size_t(i)] = std::int16_t(((i * 977) % 20000) - 10000);
    return s;
}

// Peak signal-to-noise ratio of two byte strings of equal length, in dB
// (99 when they are equal).
inline double Psnr(const QByteArray& a, const QByteArray& b)
{
    double sum = 0;
    for (qsizetype i = 0; i < a.size(); ++i) {
        const double d = double(std::uint8_t(a[i])) - double(std::uint8_t(b[i]));
        sum += d * d;
    }
    return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / (sum / double(a.size())));
}

// The message of the error writing the movie raises; empty when it is
// written.
inline QString WriteError(TAviWriterComp& writer)
{
    try {
        writer.WriteAVI();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return QString();
}

// A test with a writer of its own: its own temporary folder (set up by
// SetUp, so that tests running side by side never share the temporary
// movie) and a folder for what it writes.
class WriterFixture : public testing::Test {
protected:
    void SetUp() override
    {
        tmpdir = std::make_unique<testsupport::ScopedEnv>("TMPDIR", tmp.path().toLocal8Bit());
    }
    // A new writer for width x height frames at 25 per second, 24 bits.
    void MakeWriter(int width, int height)
    {
        writer = std::make_unique<TAviWriterComp>(nullptr);
        writer->SetWidth(width);
        writer->SetHeight(height);
        writer->SetFrameTime(40);
        writer->SetPixelFormat(pf24bit);
    }
    QString Out(const QString& name) const { return out.path() + u'/' + name; }
    QString Write() { return WriteError(*writer); }

    QTemporaryDir tmp;
    std::unique_ptr<testsupport::ScopedEnv> tmpdir;
    QTemporaryDir out;
    std::unique_ptr<TAviWriterComp> writer;
};

// A file-size limit for the life of the object, which stands in for a full
// disk: writes past it fail with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved_);
        struct rlimit limited = saved_;
        limited.rlim_cur = bytes;
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, oldHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    struct rlimit saved_ {};
    void (*oldHandler_)(int) = nullptr;
};

}  // namespace writertest
