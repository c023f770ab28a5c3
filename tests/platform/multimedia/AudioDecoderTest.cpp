// The wave mapper's decoder against ffmpeg's decode of the same bytes:
// streams cut anywhere, blocks, whole frames, damage and a new start.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "AudioDecoder.h"
#include "TestSupport.h"

namespace {

using testsupport::run;

struct Decoded {
    bool floats = false;
    std::vector<float> samples;  // 16-bit output scaled to -1 .. 1
};

Decoded FromBytes(const std::vector<std::uint8_t>& pcm, bool floats)
{
    Decoded d;
    d.floats = floats;
    const std::size_t n = pcm.size() / (floats ? 4 : 2);
    d.samples.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (floats) {
            std::memcpy(&d.samples[i], pcm.data() + 4 * i, 4);
        } else {
            std::int16_t v;
            std::memcpy(&v, pcm.data() + 2 * i, 2);
            d.samples[i] = float(v) / 32768.0f;
        }
    }
    return d;
}

std::vector<std::uint8_t> Bytes(const QByteArray& b) { return {b.begin(), b.end()}; }

class AudioDecoding : public testing::Test {
protected:
    QString Path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }

    // A second of a 1 kHz tone at 44100 Hz mono, encoded by ffmpeg.
    QString Encode(const char* name, const QStringList& codec)
    {
        const QString path = Path(name);
        const auto r = run("ffmpeg", QStringList{"-v", "error", "-y", "-f", "lavfi", "-i", "sine=f=1000:r=44100:d=1"}
                                         << codec << path);
        EXPECT_EQ(r.exitCode, 0) << r.err.constData();
        return path;
    }
    // ffmpeg's decode of a file, as the decoder's output format gives it.
    static Decoded Reference(const QString& path, bool floats)
    {
        const auto r = run("ffmpeg", {"-v", "error", "-i", path, "-f", floats ? "f32le" : "s16le", "-"});
        return FromBytes(Bytes(r.out), floats);
    }

    QTemporaryDir dir;
};

WAVEFORMATEX Format(WORD tag, WORD blockAlign, WORD bits, DWORD avgBytes)
{
    return WAVEFORMATEX{tag, 1, 44100, avgBytes, blockAlign, bits, 0};
}

// held: samples the decoder may still hold at the end of the bytes (a
// parser keeps a frame until the stream goes on).
void ExpectSame(const Decoded& got, const Decoded& want, float tolerance, std::size_t held = 0)
{
    ASSERT_LE(got.samples.size(), want.samples.size());
    ASSERT_GE(got.samples.size() + held, want.samples.size());
    float worst = 0;
    for (std::size_t i = 0; i < got.samples.size(); ++i)
        worst = std::max(worst, std::fabs(got.samples[i] - want.samples[i]));
    EXPECT_LE(worst, tolerance);
}

// Byte streams cut into buffers of an odd size, and blocks a buffer at a
// time, decode to what ffmpeg decodes from the same bytes.
TEST_F(AudioDecoding, GivesWhatFfmpegDecodesWhereverTheBuffersCutTheStream)
{
    struct Case {
        const char* file;
        QStringList codec;
        WAVEFORMATEX format;
        std::size_t skip;    // header bytes before the stream (a WAVE file's)
        std::size_t piece;   // bytes a buffer
        float tolerance;
        std::size_t held;    // samples the parser may hold at the end
    };
    const Case cases[] = {
        {"tone.mp3", {"-c:a", "libmp3lame", "-write_xing", "0", "-id3v2_version", "0"},
         Format(0x0055, 1, 0, 16000), 0, 1000, 1e-6f, 1152},
        {"tone.mp2", {"-c:a", "mp2"}, Format(0x0050, 1, 0, 24000), 0, 333, 1e-6f, 1152},
        {"tone.ac3", {"-c:a", "ac3"}, Format(0x2000, 1, 0, 12000), 0, 777, 1e-6f, 1536},
        {"tone.alaw", {"-c:a", "pcm_alaw", "-f", "alaw"}, Format(0x0006, 1, 8, 44100), 0, 501, 0, 0},
        {"tone.mulaw", {"-c:a", "pcm_mulaw", "-f", "mulaw"}, Format(0x0007, 1, 8, 44100), 0, 501, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QString path = Encode(c.file, c.codec);
        const std::vector<std::uint8_t> stream = Bytes(testsupport::readFile(path));
        auto decoder = AudioDecoder::Create(c.format);
        ASSERT_TRUE(decoder);
        const bool floats = decoder->Output().wFormatTag == WAVE_FORMAT_IEEE_FLOAT;
        EXPECT_EQ(decoder->Output().nChannels, 1);
        EXPECT_EQ(decoder->Output().nSamplesPerSec, 44100u);
        std::vector<std::uint8_t> pcm;
        for (std::size_t at = c.skip; at < stream.size(); at += c.piece)
            decoder->Decode(stream.data() + at, std::min(c.piece, stream.size() - at), pcm);
        const QString ref = c.format.wFormatTag == 0x0006   ? "-f alaw -ar 44100 -ac 1 -i "
                            : c.format.wFormatTag == 0x0007 ? "-f mulaw -ar 44100 -ac 1 -i "
                                                            : "";
        Decoded want;
        if (ref.isEmpty()) {
            want = Reference(path, floats);
        } else {
            QStringList args{"-v", "error"};
            args << ref.split(' ', Qt::SkipEmptyParts) << path << "-f" << "s16le" << "-";
            want = FromBytes(Bytes(run("ffmpeg", args).out), false);
        }
        ExpectSame(FromBytes(pcm, floats), want, c.tolerance, c.held);
    }
}

// An IMA ADPCM WAVE file made by ffmpeg: its format (with the samples a
// block in the extra bytes) and its blocks.
struct ImaFile {
    std::vector<std::uint8_t> format;
    std::vector<std::uint8_t> blocks;
    std::size_t piece = 0;  // three blocks: what a buffer holds
    const WAVEFORMATEX& Format() const { return *reinterpret_cast<const WAVEFORMATEX*>(format.data()); }
};

ImaFile ReadIma(const QString& path)
{
    ImaFile ima;
    const std::vector<std::uint8_t> file = Bytes(testsupport::readFile(path));
    const std::uint8_t tag[4] = {'d', 'a', 't', 'a'};
    const auto found = std::search(file.begin() + std::min<std::ptrdiff_t>(36, std::ptrdiff_t(file.size())),
                                   file.end(), tag, tag + 4);
    const std::size_t data = std::size_t(found - file.begin());
    EXPECT_LE(data + 8, file.size()) << "no data chunk";
    if (data + 8 > file.size())
        return ima;
    WAVEFORMATEX wf;
    std::memcpy(&wf, file.data() + 20, 16);
    wf.cbSize = 2;
    ima.format.resize(sizeof wf + 2);
    std::memcpy(ima.format.data(), &wf, sizeof wf);
    std::memcpy(ima.format.data() + sizeof wf, file.data() + 36, 2);  // samples per block
    std::uint32_t size;
    std::memcpy(&size, file.data() + data + 4, 4);
    size = std::uint32_t(std::min<std::size_t>(size, file.size() - data - 8));
    ima.blocks.assign(file.begin() + std::ptrdiff_t(data + 8), file.begin() + std::ptrdiff_t(data + 8 + size));
    ima.piece = std::size_t(wf.nBlockAlign) * 3;
    return ima;
}

void DecodeAll(AudioDecoder& decoder, const ImaFile& ima, std::vector<std::uint8_t>& out)
{
    for (std::size_t at = 0; at < ima.blocks.size(); at += ima.piece)
        decoder.Decode(ima.blocks.data() + at, std::min(ima.piece, ima.blocks.size() - at), out);
}

// IMA ADPCM blocks, several a buffer, as a constant-rate stream delivers
// them; and after Flush the same blocks decode the same again.
TEST_F(AudioDecoding, DecodesBlocksAndStartsAfreshAfterAFlush)
{
    const QString path = Encode("tone.wav", {"-c:a", "adpcm_ima_wav"});
    const ImaFile ima = ReadIma(path);
    auto decoder = AudioDecoder::Create(ima.Format());
    ASSERT_TRUE(decoder);
    ASSERT_EQ(decoder->Output().wFormatTag, WAVE_FORMAT_PCM);
    std::vector<std::uint8_t> first, again;
    DecodeAll(*decoder, ima, first);
    ExpectSame(FromBytes(first, false), Reference(path, false), 0);
    decoder->Flush();
    DecodeAll(*decoder, ima, again);
    EXPECT_TRUE(first == again);
}

// A skip drops that many samples from the front of what comes next, over
// as many buffers as it takes (three blocks a buffer hold 6123 samples);
// a flush cancels what is left of it.
TEST_F(AudioDecoding, ASkipDropsTheFirstSamplesOfWhatFollows)
{
    const ImaFile ima = ReadIma(Encode("tone.wav", {"-c:a", "adpcm_ima_wav"}));
    std::vector<std::uint8_t> whole;
    {
        auto decoder = AudioDecoder::Create(ima.Format());
        ASSERT_TRUE(decoder);
        DecodeAll(*decoder, ima, whole);
    }
    struct Case {
        const char* name;
        std::uint64_t skip;
        bool flush;  // flushed after the skip, before decoding
    };
    const Case cases[] = {
        {"inside the first buffer", 437, false},
        {"past the first buffer", 7000, false},
        {"the whole sound and more", 1u << 20, false},
        {"cancelled by a flush", 7000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoder = AudioDecoder::Create(ima.Format());
        ASSERT_TRUE(decoder);
        decoder->Skip(c.skip);
        EXPECT_EQ(decoder->SkipPending(), c.skip);
        if (c.flush)
            decoder->Flush();
        std::vector<std::uint8_t> pcm;
        DecodeAll(*decoder, ima, pcm);
        const std::size_t dropped = c.flush ? 0 : std::min<std::size_t>(std::size_t(c.skip) * 2, whole.size());
        ASSERT_EQ(pcm.size(), whole.size() - dropped);
        EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), whole.begin() + std::ptrdiff_t(dropped)));
        EXPECT_EQ(decoder->SkipPending(), c.flush ? 0 : c.skip - std::min<std::uint64_t>(c.skip, whole.size() / 2));
    }
}

// Whole frames, one a buffer: a frame the decoder rejects, or bytes that
// are no frame, give silence of one frame, so the sound after keeps its
// time; the frames before and after decode as they would undamaged.
TEST_F(AudioDecoding, ARejectedFrameIsSilenceOfItsLength)
{
    const QString path = Encode("frames.mp2", {"-c:a", "mp2"});
    const QByteArray stream = testsupport::readFile(path);
    const auto probe = run("ffprobe", {"-v", "error", "-show_entries", "packet=pos,size", "-of", "csv=p=0", path});
    std::vector<std::pair<qsizetype, qsizetype>> frames;  // pos, size
    for (const QByteArray& line : probe.out.split('\n')) {
        const QList<QByteArray> f = line.split(',');
        if (f.size() == 2)
            frames.emplace_back(f[1].toLongLong(), f[0].toLongLong());
    }
    ASSERT_GT(frames.size(), 20u);
    const WAVEFORMATEX format = Format(0x0050, 1152, 0, 24000);
    struct Case {
        const char* name;
        std::size_t keep;  // leading bytes of the damaged frame kept
    };
    const Case cases[] = {{"its bits garbage", 4}, {"no frame at all", 0}, {"cut short", 0}};
    std::vector<std::uint8_t> clean;
    std::size_t frameBytes = 0;
    {
        auto decoder = AudioDecoder::Create(format);
        ASSERT_TRUE(decoder);
        frameBytes = 1152 * std::size_t(decoder->Output().nBlockAlign);
        decoder->SetWholeFrames(true);
        for (const auto& [pos, size] : frames)
            decoder->Decode(reinterpret_cast<const std::uint8_t*>(stream.constData() + pos), std::size_t(size), clean);
    }
    ASSERT_EQ(clean.size(), frames.size() * frameBytes);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoder = AudioDecoder::Create(format);
        decoder->SetWholeFrames(true);
        std::vector<std::uint8_t> pcm;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            QByteArray frame = stream.mid(frames[i].first, frames[i].second);
            if (i == 10) {
                for (qsizetype k = qsizetype(c.keep); k < frame.size(); ++k)
                    frame[k] = char(0x5A ^ (k * 37));
                if (std::string(c.name) == "cut short")
                    frame = frame.left(7);
            }
            decoder->Decode(reinterpret_cast<const std::uint8_t*>(frame.constData()), std::size_t(frame.size()), pcm);
        }
        ASSERT_EQ(pcm.size(), clean.size()) << "the sound after the damage moved";
        EXPECT_TRUE(std::equal(pcm.begin(), pcm.begin() + 10 * frameBytes, clean.begin()));
        // The frames after draw on the damaged one's filter history; from
        // the third on they are as clean, but for the rounding's dither.
        const bool floats = decoder->Output().wFormatTag == WAVE_FORMAT_IEEE_FLOAT;
        ExpectSame(FromBytes({pcm.begin() + 13 * std::ptrdiff_t(frameBytes), pcm.end()}, floats),
                   FromBytes({clean.begin() + 13 * std::ptrdiff_t(frameBytes), clean.end()}, floats), 1e-3f);
    }
}

// Formats that are no compressed sound, or that no decoder takes, get no
// decoder; the codec's name is there for the tags people meet.
TEST_F(AudioDecoding, RefusesWhatItCannotDecodeAndNamesCodecs)
{
    EXPECT_FALSE(AudioDecoder::Create(Format(WAVE_FORMAT_PCM, 2, 16, 88200)));
    EXPECT_FALSE(AudioDecoder::Create(Format(0x1234, 1, 0, 1000)));
    WAVEFORMATEX noChannels = Format(0x0055, 1, 0, 16000);
    noChannels.nChannels = 0;
    EXPECT_FALSE(AudioDecoder::Create(noChannels));
    WAVEFORMATEX noRate = Format(0x0055, 1, 0, 16000);
    noRate.nSamplesPerSec = 0;
    EXPECT_FALSE(AudioDecoder::Create(noRate));

    bool decodable = false;
    EXPECT_STREQ(AudioCodecName(0x0055, &decodable), "MP3");
    EXPECT_TRUE(decodable);
    EXPECT_STREQ(AudioCodecName(0x2000, nullptr), "AC-3");
    EXPECT_EQ(AudioCodecName(0x1234, &decodable), nullptr);
    EXPECT_FALSE(decodable);
}

}  // namespace
