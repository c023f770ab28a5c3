// What the wave-out device's tests share: the window that logs the
// device's messages, wave formats, test signals, chains of buffers and the
// comparison of what the sink heard.
#pragma once

#include <gtest/gtest.h>

#include "Forms.h"
#include "SinkMonitor.h"
#include "TestSupport.h"
#include "WaveOut.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace waveouttest {

constexpr DWORD kRate = 22050;          // the null sink's rate: recorded bit for bit
constexpr DWORD kBufferSamples = 1024;  // 2048 bytes of 16-bit mono, about 46 ms

// How long a wait may take before the test calls it a hang. Sound takes
// a second or two here; a machine busy with builds can stretch that far.
constexpr int kPatienceMs = 60000;

inline qint64 DurationMs(std::size_t samples) { return qint64(samples) * 1000 / kRate; }
constexpr std::size_t Samples(int ms) { return std::size_t(kRate) * std::size_t(ms) / 1000; }

// The window: records every message the device posts, with its arrival
// time, and lets a test react to it as the player does.
class MessageLog : public QObject {
public:
    struct Message {
        UINT msg;
        WPARAM wParam;
        LPARAM lParam;
        qint64 atMs;
    };

    MessageLog() { clock.start(); }

    DWORD_PTR Window() { return reinterpret_cast<DWORD_PTR>(static_cast<QObject*>(this)); }

    std::vector<Message> Done() const
    {
        std::vector<Message> done;
        for (const Message& m : messages)
            if (m.msg == MM_WOM_DONE)
                done.push_back(m);
        return done;
    }
    std::size_t DoneCount() const { return Done().size(); }

    bool event(QEvent* e) override
    {
        if (e->type() != MessageEventType())
            return QObject::event(e);
        auto* m = static_cast<TMessageEvent*>(e);
        messages.push_back({m->Msg, m->WParam, m->LParam, clock.elapsed()});
        if (onMessage)
            onMessage(messages.back());
        return true;
    }

    QElapsedTimer clock;
    std::vector<Message> messages;
    std::function<void(const Message&)> onMessage;
};

inline WAVEFORMATEX Pcm(WORD channels, DWORD rate, WORD bits, WORD tag = WAVE_FORMAT_PCM)
{
    WAVEFORMATEX wf{};
    wf.wFormatTag = tag;
    wf.nChannels = channels;
    wf.nSamplesPerSec = rate;
    wf.wBitsPerSample = bits;
    wf.nBlockAlign = WORD(channels * bits / 8);
    wf.nAvgBytesPerSec = rate * wf.nBlockAlign;
    return wf;
}

// WAVEFORMATEX followed by the 22 bytes WAVE_FORMAT_EXTENSIBLE adds.
struct Extensible {
    WAVEFORMATEX wf;
    BYTE ext[22];
};

inline Extensible MakeExtensible(WORD channels, DWORD rate, WORD bits, WORD validBits, DWORD mask,
                          WORD subTag)
{
    static const BYTE tail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                  0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    Extensible e{};
    e.wf = Pcm(channels, rate, bits, WAVE_FORMAT_EXTENSIBLE);
    e.wf.cbSize = 22;
    DWORD subFormat = subTag;
    std::memcpy(e.ext, &validBits, 2);      // wValidBitsPerSample
    std::memcpy(e.ext + 2, &mask, 4);       // dwChannelMask
    std::memcpy(e.ext + 6, &subFormat, 4);  // SubFormat, Data1
    std::memcpy(e.ext + 10, tail, 12);      // SubFormat, the rest
    return e;
}

// Samples that are never 0, so that the first non-zero sample recorded
// marks where playing began and any silence inside shows as a gap.
inline std::vector<std::int16_t> Signal(std::size_t n, std::uint32_t seed)
{
    std::vector<std::int16_t> s(n);
    std::uint32_t x = seed;
    for (auto& v : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        int magnitude = 500 + int(x % 20000);
        v = std::int16_t((x & 0x80000) ? -magnitude : magnitude);
    }
    return s;
}

// Buffers cut from a run of samples, one header each, ready for the
// device. Addresses stay put for the object's life.
struct Chain {
    Chain(const std::vector<std::int16_t>& samples, std::size_t perBuffer)
    {
        std::size_t count = (samples.size() + perBuffer - 1) / perBuffer;
        data.resize(count);
        headers.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            std::size_t from = i * perBuffer, n = std::min(perBuffer, samples.size() - from);
            data[i].assign(reinterpret_cast<const char*>(samples.data() + from),
                           reinterpret_cast<const char*>(samples.data() + from + n));
            headers[i] = WAVEHDR{};
            headers[i].lpData = data[i].data();
            headers[i].dwBufferLength = DWORD(data[i].size());
        }
    }
    std::size_t IndexOf(LPARAM lParam) const
    {
        for (std::size_t i = 0; i < headers.size(); ++i)
            if (reinterpret_cast<LPARAM>(&headers[i]) == lParam)
                return i;
        return std::size_t(-1);
    }
    std::vector<std::vector<char>> data;
    std::vector<WAVEHDR> headers;
};

inline void PrepareAndWrite(HWAVEOUT wo, WAVEHDR& h)
{
    ASSERT_EQ(waveOutPrepareHeader(wo, &h, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(wo, &h, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
}

// Where a recording first departs from the expected samples, for the
// failure message: "" when it does not.
inline std::string Difference(const std::int16_t* expected, std::size_t n, const std::int16_t* heard)
{
    std::size_t i = 0;
    while (i < n && expected[i] == heard[i])
        ++i;
    if (i == n)
        return {};
    std::size_t zeros = 0;
    while (i + zeros < n && heard[i + zeros] == 0)
        ++zeros;
    return "sample " + std::to_string(i) + " of " + std::to_string(n) + " differs (heard " +
           std::to_string(heard[i]) + ", expected " + std::to_string(expected[i]) + "), then " +
           std::to_string(zeros) + " zero samples";
}

inline bool AllZero(const std::vector<std::int16_t>& s, std::size_t from)
{
    return testsupport::FirstSound(s, from) == s.size();
}

}  // namespace waveouttest
