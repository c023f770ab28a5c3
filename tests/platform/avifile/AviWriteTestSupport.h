// Helpers shared by the tests of writing movies: a WAVE file with a known
// ramp, ffprobe's facts of a stream, frames as ffmpeg gives them.
#pragma once

#include "AviTestSupport.h"

#include <QJsonArray>
#include <QJsonObject>

#include <vector>

namespace avitest {

constexpr UINT kCreateExclusive = OF_WRITE | OF_SHARE_EXCLUSIVE | OF_CREATE;  // 0x1011

// A mono 16-bit WAV of `samples` samples at `rate` with a known ramp.
inline QByteArray MakeWav(std::uint32_t rate, int samples, int channels = 1, int bits = 16)
{
    QByteArray data;
    for (int i = 0; i < samples * channels; ++i) {
        if (bits == 8)
            data += char(i * 7);
        else
            data += U16(unsigned(i * 37));
    }
    return Riff("WAVE", Chunk("fmt ", WaveFormat(WAVE_FORMAT_PCM, unsigned(channels), rate, unsigned(bits))) +
                            Chunk("data", data));
}

inline QByteArray WavData(const QByteArray& wav) { return wav.mid(12 + 8 + 18 + 8); }

inline QJsonObject StreamFacts(const std::string& path, int index)
{
    return testsupport::ffprobe(QString::fromStdString(path))["streams"].toArray()[index].toObject();
}

inline QByteArray Concat(const std::vector<Dib>& frames)
{
    QByteArray all;
    for (const Dib& d : frames)
        all += DibBgr24(d);
    return all;
}

}  // namespace avitest
