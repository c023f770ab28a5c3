// A .wav file opens as a file with one audio stream: ffmpeg's WAVs in every
// PCM width, float and WAVE_FORMAT_EXTENSIBLE read back byte for byte, and
// hand-built files with extra chunks, odd chunk sizes, short format chunks
// and a cut-off data chunk read sample-exactly.
#include "AviTestSupport.h"

using namespace avitest;

namespace {

struct WaveCase {
    const char* name;
    const char* codec;
    const char* raw;  // ffmpeg's raw format equal to the stored samples
    int channels;
    int rate;
    WORD expectedTag;
    int blockAlign;
};

const WaveCase kWaveCases[] = {
    {"u8_mono", "pcm_u8", "u8", 1, 8000, WAVE_FORMAT_PCM, 1},
    {"s16_stereo", "pcm_s16le", "s16le", 2, 44100, WAVE_FORMAT_PCM, 4},
    {"s24_mono", "pcm_s24le", "s24le", 1, 22050, WAVE_FORMAT_EXTENSIBLE, 3},
    {"s32_stereo", "pcm_s32le", "s32le", 2, 16000, WAVE_FORMAT_EXTENSIBLE, 8},
    {"f32_mono", "pcm_f32le", "f32le", 1, 11025, WAVE_FORMAT_EXTENSIBLE, 4},
    {"s16_six_channels", "pcm_s16le", "s16le", 6, 48000, WAVE_FORMAT_EXTENSIBLE, 12},
};

class FfmpegWave : public ::testing::TestWithParam<WaveCase> {};

TEST_P(FfmpegWave, OneAudioStreamWithFfmpegsSamples)
{
    const WaveCase& c = GetParam();
    QTemporaryDir dir;
    const std::string path = Path(dir, "s.wav");
    ASSERT_TRUE(testsupport::ffmpegMakes({"-f", "lavfi", "-i", QString("sine=frequency=440:sample_rate=%1").arg(c.rate), "-t",
                        "0.3", "-ac", QString::number(c.channels), "-c:a", c.codec,
                        QString::fromStdString(path)}));
    const QByteArray ref = testsupport::ffmpegAudio(QString::fromStdString(path), c.raw);
    ASSERT_FALSE(ref.isEmpty());

    FileRef f;
    ASSERT_EQ(AVIFileOpen(&f.p, path.c_str(), OF_READ, nullptr), S_OK);
    StreamRef s, video, second;
    ASSERT_EQ(AVIFileGetStream(f.p, &s.p, 0, 0), S_OK);
    EXPECT_EQ(AVIFileGetStream(f.p, &second.p, 0, 1), AVIERR_NODATA);
    EXPECT_EQ(AVIFileGetStream(f.p, &video.p, streamtypeVIDEO, 0), AVIERR_NODATA);
    AVISTREAMINFOA info{};
    ASSERT_EQ(AVIStreamInfo(s.p, &info, sizeof info), S_OK);
    EXPECT_EQ(info.fccType, streamtypeAUDIO);
    EXPECT_EQ(info.dwSampleSize, DWORD(c.blockAlign));
    EXPECT_EQ(double(info.dwRate) / info.dwScale, double(c.rate));
    EXPECT_EQ(std::int64_t(info.dwLength) * c.blockAlign, ref.size());
    LONG size = 0;
    ASSERT_EQ(AVIStreamReadFormat(s.p, 0, nullptr, &size), S_OK);
    ASSERT_GE(size, 18);
    std::vector<char> fmt(static_cast<std::size_t>(size));
    ASSERT_EQ(AVIStreamReadFormat(s.p, 0, fmt.data(), &size), S_OK);
    WAVEFORMATEX wf;
    std::memcpy(&wf, fmt.data(), sizeof wf);
    EXPECT_EQ(wf.wFormatTag, c.expectedTag);
    EXPECT_EQ(wf.nChannels, c.channels);
    EXPECT_EQ(size, 18 + wf.cbSize);
    if (c.expectedTag == WAVE_FORMAT_EXTENSIBLE) {
        EXPECT_EQ(wf.cbSize, 22);
    }

    EXPECT_TRUE(OurAudio(path, 77) == ref);
}

INSTANTIATE_TEST_SUITE_P(Cases, FfmpegWave, ::testing::ValuesIn(kWaveCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Samples 0..n-1 of 16-bit stereo: left = n, right = -n.
QByteArray StereoRamp(int n)
{
    QByteArray b;
    for (int i = 0; i < n; ++i)
        b += U16(unsigned(i)) + U16(unsigned(-i) & 0xFFFF);
    return b;
}

TEST(HandBuiltWave, ExtraChunksOddSizesAndShortFormats)
{
    const QByteArray pcm = StereoRamp(301);
    struct Case {
        const char* name;
        QByteArray file;
        int samples;
    } cases[] = {
        {"list_fact_odd_junk",
         Riff("WAVE", Chunk("LIST", QByteArray("INFOISFT") + U32(3) + "ab\0") + Chunk("JUNK", "odd") +
                          Chunk("fmt ", WaveFormat(WAVE_FORMAT_PCM, 2, 8000, 16)) + Chunk("fact", U32(301)) +
                          Chunk("data", pcm)),
         301},
        {"pcmwaveformat_16_bytes",
         Riff("WAVE", Chunk("fmt ", WaveFormat(WAVE_FORMAT_PCM, 2, 8000, 16, 0, {}, false)) + Chunk("data", pcm)),
         301},
        {"data_before_fmt",
         Riff("WAVE", Chunk("data", pcm) + Chunk("fmt ", WaveFormat(WAVE_FORMAT_PCM, 2, 8000, 16))), 301},
        // The data chunk says more than the file holds (a cut-off file):
        // the whole samples that are there are read.
        {"cut_off_data",
         QByteArray("RIFF") + U32(100000 + 38) + "WAVE" + Chunk("fmt ", WaveFormat(WAVE_FORMAT_PCM, 2, 8000, 16)) +
             ChunkWithSize("data", 100000, pcm.left(4 * 200 + 3)),
         200},
        // 32-bit float samples under their own format tag.
        {"ieee_float",
         Riff("WAVE", Chunk("fmt ", WaveFormat(WAVE_FORMAT_IEEE_FLOAT, 1, 8000, 32)) + Chunk("data", pcm)), 301},
        // A RIFF size of 0, as streaming writers leave it.
        {"riff_size_zero",
         QByteArray("RIFF") + U32(0) + "WAVE" + Chunk("fmt ", WaveFormat(WAVE_FORMAT_PCM, 2, 8000, 16)) +
             Chunk("data", pcm),
         301},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const std::string path = Path(dir, "s.wav");
        Write(path, c.file);
        FileRef f;
        StreamRef s;
        ASSERT_EQ(AVIFileOpen(&f.p, path.c_str(), OF_READ, nullptr), S_OK);
        ASSERT_EQ(AVIFileGetStream(f.p, &s.p, streamtypeAUDIO, 0), S_OK);
        EXPECT_EQ(AVIStreamLength(s.p), c.samples);
        EXPECT_EQ(OurAudio(path, 50), pcm.left(4 * c.samples));
        // Reads by sample number are exact to the block.
        char buf[12];
        LONG bytes = 0, samples = 0;
        ASSERT_EQ(AVIStreamRead(s.p, 117, 3, buf, sizeof buf, &bytes, &samples), S_OK);
        EXPECT_EQ(samples, 3);
        EXPECT_EQ(QByteArray(buf, bytes), pcm.mid(4 * 117, 12));
        ASSERT_EQ(AVIStreamRead(s.p, 5, 3, buf, 7, &bytes, &samples), S_OK);
        EXPECT_EQ(samples, 1) << "only whole samples are read";
        EXPECT_EQ(bytes, 4);
    }
}

}  // namespace
