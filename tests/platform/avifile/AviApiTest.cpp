// The facade's contracts: reference counts, handles that are not live,
// which error each kind of bad file gives, timing conversions, and the
// read operations' edge cases.
#include "AviTestSupport.h"

using namespace avitest;

namespace {

// A one-frame 2x2 movie with a 5-sample 8-bit audio stream starting at
// sample 3, written by hand.
QByteArray SmallMovie()
{
    // Both streams are described here. The video has scale 1, rate 10 and one frame. The audio has
    // scale 1, rate 1000, five samples of one byte, and start 3, so its valid sample numbers are 3
    // to 7.
    const QByteArray hdrl =
        List("hdrl", Avih(100000, 2, 2, 2) +
                         List("strl", Strh("vids", 1, 10, 1, 0) + Chunk("strf", Bih(2, 2, 24))) +
                         List("strl", Strh("auds", 1, 1000, 5, 1, 3) + Chunk("strf", WaveFormat(1, 1, 1000, 8))));
    // A 2x2 frame at 24 bits takes 16 bytes: two rows of 6 bytes, each padded to 8. The sound is
    // split on purpose: "abc" holds samples 3 to 5 and "de" holds 6 and 7, so a read can cross a
    // chunk boundary. There is no idx1, so the chunks have to be found from movi itself.
    return Riff("AVI ", hdrl + List("movi", Chunk("00db", QByteArray(16, 1)) + Chunk("01wb", "abc") +
                                                Chunk("01wb", "de")));
}

class Api : public ::testing::Test {
protected:
    // A failed ASSERT in SetUp makes gtest skip the test body, so the tests can use the three
    // handles without checking them again.
    void SetUp() override
    {
        path = Path(dir, "m.avi");
        Write(path, SmallMovie());
        ASSERT_EQ(AVIFileOpen(&file.p, path.c_str(), OF_READ, nullptr), S_OK);
        ASSERT_EQ(AVIFileGetStream(file.p, &video.p, streamtypeVIDEO, 0), S_OK);
        ASSERT_EQ(AVIFileGetStream(file.p, &audio.p, streamtypeAUDIO, 0), S_OK);
    }
    // Members are destroyed in reverse order: the streams, then the file, and the directory with
    // the movie in it last. Keep dir first.
    QTemporaryDir dir;
    std::string path;
    FileRef file;
    StreamRef video, audio;
};

TEST_F(Api, ReleasesReturnTheReferencesLeftAndStaleHandlesAreRefused)
{
    // Opening gave the first reference, so adding one makes two.
    EXPECT_EQ(AVIFileAddRef(file.p), 2u);
    EXPECT_EQ(AVIFileRelease(file.p), 1u);
    EXPECT_EQ(AVIStreamAddRef(video.p), 2u);
    EXPECT_EQ(AVIStreamRelease(video.p), 1u);

    // Streams stay usable after their file is gone.
    EXPECT_EQ(AVIFileRelease(file.p), 0u);
    // The old value is kept to be passed in again, while file.p is nulled so that the wrapper no
    // longer holds a handle released by hand.
    PAVIFILE stale = file.p;
    file.p = nullptr;
    EXPECT_EQ(AVIStreamLength(video.p), 1);
    PAVISTREAM s = nullptr;
    EXPECT_EQ(AVIFileGetStream(stale, &s, 0, 0), AVIERR_BADHANDLE);
    // Zero is also what the last valid release returns, so a caller cannot tell the two apart by
    // the count.
    EXPECT_EQ(AVIFileRelease(stale), 0u);

    EXPECT_EQ(AVIStreamRelease(audio.p), 0u);
    PAVISTREAM staleStream = audio.p;
    audio.p = nullptr;
    EXPECT_EQ(AVIStreamRelease(staleStream), 0u);
    // The length is returned directly rather than through an HRESULT, so -1 stands for the error.
    EXPECT_EQ(AVIStreamLength(staleStream), -1);
    EXPECT_EQ(AVIStreamGetFrameOpen(staleStream, nullptr), nullptr);
    EXPECT_EQ(AVIStreamGetFrameClose(nullptr), AVIERR_BADHANDLE);
}

TEST_F(Api, GetStreamPicksByTypeAndNumber)
{
    // Type 0 matches any stream. With a type given, the index counts only streams of that type, so
    // audio 0 is the second stream in the file and audio 1 does not exist. A negative index is a
    // bad parameter, not merely missing data.
    struct Case {
        DWORD type;
        LONG index;
        HRESULT expected;
        DWORD gotType;
    } cases[] = {
        {0, 0, S_OK, streamtypeVIDEO},
        {0, 1, S_OK, streamtypeAUDIO},
        {0, 2, AVIERR_NODATA, 0},
        {streamtypeAUDIO, 0, S_OK, streamtypeAUDIO},
        {streamtypeAUDIO, 1, AVIERR_NODATA, 0},
        {mmioFOURCC('t', 'x', 't', 's'), 0, AVIERR_NODATA, 0},
        {0, -1, AVIERR_BADPARAM, 0},
    };
    for (const Case& c : cases) {
        StreamRef s;
        s.p = reinterpret_cast<PAVISTREAM>(1);  // must be cleared on failure
        EXPECT_EQ(AVIFileGetStream(file.p, &s.p, c.type, c.index), c.expected) << c.index;
        AVISTREAMINFOA info{};
        if (c.expected == S_OK) {
            ASSERT_EQ(AVIStreamInfo(s.p, &info, sizeof info), S_OK);
            EXPECT_EQ(info.fccType, c.gotType);
        } else {
            EXPECT_EQ(s.p, nullptr);
        }
    }
}

TEST_F(Api, StreamInformationAndFormat)
{
    AVISTREAMINFOA info{};
    ASSERT_EQ(AVIStreamInfo(audio.p, &info, sizeof info), S_OK);
    EXPECT_EQ(info.dwStart, 3u);
    EXPECT_EQ(info.dwLength, 5u);
    EXPECT_EQ(info.dwSampleSize, 1u);
    EXPECT_EQ(AVIStreamStart(audio.p), 3);
    EXPECT_EQ(AVIStreamLength(audio.p), 5);

    ASSERT_EQ(AVIStreamInfo(video.p, &info, sizeof info), S_OK);
    // The header left rcFrame empty: it comes from the format.
    EXPECT_EQ(info.rcFrame.right, 2);
    EXPECT_EQ(info.rcFrame.bottom, 2);

    // A null buffer asks only for the size. The 18 bytes are a whole WAVEFORMATEX, and the same
    // variable then goes back in as the size of wf.
    LONG size = 0;
    ASSERT_EQ(AVIStreamReadFormat(audio.p, 0, nullptr, &size), S_OK);
    EXPECT_EQ(size, 18);
    WAVEFORMATEX wf{};
    ASSERT_EQ(AVIStreamReadFormat(audio.p, 0, &wf, &size), S_OK);
    EXPECT_EQ(wf.nSamplesPerSec, 1000u);
    // The size pointer is required even when a buffer is given.
    EXPECT_EQ(AVIStreamReadFormat(audio.p, 0, &wf, nullptr), AVIERR_BADPARAM);
}

TEST_F(Api, AudioReadsBySampleNumberAcrossChunks)
{
    // Samples 3 to 7 are the letters a to e, one byte each. Start 4 with room for two bytes
    // therefore gives "bc", and start 6 with count 10 gives only "de". A start outside 3 to 7 is
    // an error, while a count that runs past the end is just shortened.
    struct Case {
        LONG start, count;
        LONG bufSize;
        HRESULT expected;
        const char* bytes;
    } cases[] = {
        {3, 5, 16, S_OK, "abcde"},                     // across the chunk boundary
        {5, 2, 16, S_OK, "cd"},
        {6, 10, 16, S_OK, "de"},                       // stops at the end
        {4, 10, 2, S_OK, "bc"},                        // as many as fit
        {3, AVISTREAMREAD_CONVENIENT, 16, S_OK, "abcde"},
        {2, 1, 16, AVIERR_NODATA, ""},                 // before the start
        {8, 1, 16, AVIERR_NODATA, ""},                 // past the end
        {3, 1, 0, AVIERR_BUFFERTOOSMALL, ""},
        {3, -7, 16, AVIERR_BADPARAM, ""},
    };
    for (const Case& c : cases) {
        char buf[16] = {};
        // Starting at -1 makes a successful read that forgets to set either value fail the checks
        // below.
        LONG bytes = -1, samples = -1;
        EXPECT_EQ(AVIStreamRead(audio.p, c.start, c.count, buf, c.bufSize, &bytes, &samples), c.expected)
            << c.start << "+" << c.count;
        if (c.expected == S_OK) {
            EXPECT_EQ(QByteArray(buf, bytes), QByteArray(c.bytes));
            EXPECT_EQ(samples, bytes);
        }
    }
    // Without a buffer: what the read would give.
    LONG bytes = 0, samples = 0;
    ASSERT_EQ(AVIStreamRead(audio.p, 3, 4, nullptr, 0, &bytes, &samples), S_OK);
    EXPECT_EQ(samples, 4);
    ASSERT_EQ(AVIStreamRead(video.p, 0, 1, nullptr, 0, &bytes, &samples), S_OK);
    EXPECT_EQ(bytes, 16);
    char frame[8];
    // A video frame is not cut to fit. Audio with too little room gave fewer samples, but 8 bytes
    // for a 16-byte frame is an error.
    EXPECT_EQ(AVIStreamRead(video.p, 0, 1, frame, sizeof frame, &bytes, &samples), AVIERR_BUFFERTOOSMALL);
    EXPECT_EQ(bytes, 16);
}

TEST_F(Api, FrameGetterRefusesWhatItCannotGive)
{
    EXPECT_EQ(AVIStreamGetFrameOpen(audio.p, nullptr), nullptr);
    BITMAPINFOHEADER want{};
    want.biSize = sizeof want;
    want.biBitCount = 8;
    EXPECT_EQ(AVIStreamGetFrameOpen(video.p, &want), nullptr);
    // The depth now matches the movie, which leaves the size as the reason for refusal.
    want.biBitCount = 24;
    want.biWidth = 640;  // no scaling
    EXPECT_EQ(AVIStreamGetFrameOpen(video.p, &want), nullptr);
    GetFrameRef g;
    g.p = AVIStreamGetFrameOpen(video.p, nullptr);
    ASSERT_NE(g.p, nullptr);
    // The movie has one frame, so 0 is the only valid number. Positions outside the stream give
    // null and are not moved to the nearest frame.
    EXPECT_NE(AVIStreamGetFrame(g.p, 0), nullptr);
    EXPECT_EQ(AVIStreamGetFrame(g.p, 1), nullptr);
    EXPECT_EQ(AVIStreamGetFrame(g.p, -1), nullptr);
    // Asking for frame 0 again shows that the getter still works after the two refusals.
    const auto* dib = static_cast<const BITMAPINFOHEADER*>(AVIStreamGetFrame(g.p, 0));
    ASSERT_NE(dib, nullptr);
    EXPECT_EQ(dib->biWidth, 2);
    EXPECT_EQ(dib->biBitCount, 24);
}

TEST_F(Api, WritingARead0nlyStreamIsRefused)
{
    // Sixteen bytes are one full frame, and sample 1 would directly follow the only existing one.
    // The arguments are plausible, so the error has to come from the file being open for reading.
    const char data[16] = {};
    EXPECT_EQ(AVIStreamWrite(video.p, 1, 1, data, 16, AVIIF_KEYFRAME, nullptr, nullptr), AVIERR_READONLY);
    EXPECT_EQ(AVIStreamSetFormat(video.p, 0, data, 16), AVIERR_READONLY);
    AVISTREAMINFOA info{};
    info.fccType = streamtypeVIDEO;
    // A stream without a rate is refused with AVIERR_BADPARAM, so a rate is set here to let the
    // read-only check show.
    info.dwScale = info.dwRate = 1;
    PAVISTREAM s = nullptr;
    EXPECT_EQ(AVIFileCreateStream(file.p, &s, &info), AVIERR_READONLY);
    EXPECT_EQ(s, nullptr);
}

// Refused calls are mixed with good ones on the same stream. The file read back at the end must
// hold exactly the one good frame, which shows that the refused calls left nothing behind.
TEST(WriteArguments, BadWritesAreRefusedWithoutHarm)
{
    QTemporaryDir dir;
    const std::string path = Path(dir, "w.avi");
    FileRef f;
    ASSERT_EQ(AVIFileOpen(&f.p, path.c_str(), OF_WRITE | OF_CREATE, nullptr), S_OK);
    AVISTREAMINFOA info{};
    info.fccType = streamtypeVIDEO;
    PAVISTREAM none = nullptr;
    EXPECT_EQ(AVIFileCreateStream(f.p, &none, &info), AVIERR_BADPARAM) << "a stream without a rate";
    info.dwScale = 1;
    info.dwRate = 5;
    StreamRef s;
    ASSERT_EQ(AVIFileCreateStream(f.p, &s.p, &info), S_OK);
    const Dib d = MakeDib(2, 2, 24, 1);
    // Twelve bytes cannot hold the 40-byte BITMAPINFOHEADER, which is a bad format. A null pointer
    // with a believable size is a bad parameter instead.
    EXPECT_EQ(AVIStreamSetFormat(s.p, 0, d.header.constData(), 12), AVIERR_BADFORMAT);
    EXPECT_EQ(AVIStreamSetFormat(s.p, 0, nullptr, 40), AVIERR_BADPARAM);
    ASSERT_EQ(AVIStreamSetFormat(s.p, 0, d.header.constData(), LONG(d.header.size())), S_OK);
    const LONG n = LONG(d.bits.size());
    // Samples must be written in order without gaps. Nothing is written yet, so only sample 0 is
    // accepted; after it is written, 0 is refused in turn.
    EXPECT_EQ(AVIStreamWrite(s.p, 1, 1, d.bits.constData(), n, AVIIF_KEYFRAME, nullptr, nullptr), AVIERR_BADPARAM)
        << "a gap before the sample";
    EXPECT_EQ(AVIStreamWrite(s.p, 0, 1, nullptr, n, AVIIF_KEYFRAME, nullptr, nullptr), AVIERR_BADPARAM);
    EXPECT_EQ(AVIStreamWrite(s.p, 0, 1, d.bits.constData(), -1, AVIIF_KEYFRAME, nullptr, nullptr), AVIERR_BADPARAM);
    LONG sw = 0, bw = 0;
    ASSERT_EQ(AVIStreamWrite(s.p, 0, 1, d.bits.constData(), n, AVIIF_KEYFRAME, &sw, &bw), S_OK);
    EXPECT_EQ(sw, 1);
    EXPECT_EQ(bw, n);
    EXPECT_EQ(AVIStreamWrite(s.p, 0, 1, d.bits.constData(), n, AVIIF_KEYFRAME, nullptr, nullptr), AVIERR_BADPARAM)
        << "overwriting a written sample";
    // The stream goes first, then the file's last reference, and only then is the movie read back
    // from disk.
    s.reset();
    EXPECT_EQ(AVIFileRelease(f.p), 0u);
    f.p = nullptr;
    EXPECT_EQ(OurVideoBgr24(path), DibBgr24(d));
}

// Which condition gives which error when a file is opened for reading.
TEST(OpenErrors, EachKindOfBadFileHasItsCode)
{
    QTemporaryDir dir;
    // Content that is neither RIFF AVI nor RIFF WAVE gives REGDB_E_CLASSNOTREG. A known form with
    // a required part missing, too short or unusable gives AVIERR_BADFORMAT, and so does an empty
    // file.
    struct Case {
        const char* name;
        QByteArray content;  // empty name: the file is not created
        HRESULT expected;
    } cases[] = {
        {"empty.avi", QByteArray(), AVIERR_BADFORMAT},
        {"text.wav", QByteArray("this is not a sound file at all"), REGDB_E_CLASSNOTREG},
        {"midi.wav", Riff("RMID", Chunk("data", "x")), REGDB_E_CLASSNOTREG},
        {"rf64.wav", QByteArray("RF64") + U32(0xFFFFFFFF) + QByteArray("WAVE"), REGDB_E_CLASSNOTREG},
        {"nohdrl.avi", Riff("AVI ", List("movi", Chunk("00db", "ab"))), AVIERR_BADFORMAT},
        {"nofmt.wav", Riff("WAVE", Chunk("data", "abcd")), AVIERR_BADFORMAT},
        {"nodata.wav", Riff("WAVE", Chunk("fmt ", WaveFormat(1, 1, 8000, 8))), AVIERR_BADFORMAT},
        {"zeroch.wav", Riff("WAVE", Chunk("fmt ", WaveFormat(1, 0, 8000, 8, 1)) + Chunk("data", "ab")),
         AVIERR_BADFORMAT},
        {"shortstrh.avi", Riff("AVI ", List("hdrl", Avih(1, 1, 1, 1) + List("strl", Chunk("strh", "vids")))),
         AVIERR_BADFORMAT},
    };
    for (const Case& c : cases) {
        const std::string path = Path(dir, c.name);
        Write(path, c.content);
        FileRef f;
        f.p = reinterpret_cast<PAVIFILE>(1);  // must be cleared on failure
        EXPECT_EQ(AVIFileOpen(&f.p, path.c_str(), OF_READ, nullptr), c.expected) << c.name;
        EXPECT_EQ(f.p, nullptr) << c.name;
    }
    FileRef f;
    EXPECT_EQ(AVIFileOpen(&f.p, Path(dir, "missing.wav").c_str(), OF_READ, nullptr), AVIERR_FILEOPEN);
    EXPECT_EQ(AVIFileOpen(&f.p, dir.path().toStdString().c_str(), OF_READ, nullptr), AVIERR_FILEOPEN);
    // Writing without OF_CREATE is not supported; the write test above passes both flags.
    EXPECT_EQ(AVIFileOpen(&f.p, Path(dir, "new.avi").c_str(), OF_WRITE, nullptr), AVIERR_UNSUPPORTED);
    EXPECT_EQ(AVIFileOpen(&f.p, nullptr, OF_READ, nullptr), AVIERR_BADPARAM);

    // A movie without streams opens; it just has none to give.
    const std::string empty = Path(dir, "nostreams.avi");
    // This file has no movi list either, so the header list alone is enough to open. The
    // nohdrl.avi case shows the reverse is not.
    Write(empty, Riff("AVI ", List("hdrl", Avih(1, 0, 0, 0))));
    ASSERT_EQ(AVIFileOpen(&f.p, empty.c_str(), OF_READ, nullptr), S_OK);
    StreamRef s;
    EXPECT_NE(AVIFileGetStream(f.p, &s.p, 0, 0), S_OK);
    EXPECT_EQ(s.p, nullptr);
}

// Sample numbers to milliseconds (to the nearest) and back (the sample
// playing then); a round trip returns the sample for samples over 1 ms.
TEST(Timing, SampleToTimeAndBack)
{
    // The time is sample * scale * 1000 / rate, rounded. With 1001/30000, sample 1 is 33.37 ms and
    // gives 33, and sample 2 is 66.73 ms and gives 67. The last case lands just below the largest
    // LONG, 2147483647, and its intermediate product needs more than 32 bits.
    struct Case {
        DWORD scale, rate;
        LONG sample, ms;
    } cases[] = {
        {40, 1000, 0, 0},       {40, 1000, 1, 40},       {40, 1000, 25, 1000},
        {1001, 30000, 1, 33},   {1001, 30000, 2, 67},    {1001, 30000, 30, 1001},
        {1, 3, 1, 333},         {1, 3, 2, 667},          {2, 22050, 44100, 4000},
        {1, 44100, 441, 10},    {1000, 1000, 2147483, 2147483000},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        const std::string path = Path(dir, "t.avi");
        // The stream has length 0 and movi is empty, yet sample 44100 still converts: the
        // conversions do not limit sample numbers to the stream's length.
        Write(path, Riff("AVI ", List("hdrl", Avih(0, 1, 0, 0) +
                                                  List("strl", Strh("vids", c.scale, c.rate, 0, 0) +
                                                                   Chunk("strf", Bih(1, 1, 24)))) +
                                     List("movi", QByteArray())));
        FileRef f;
        StreamRef s;
        ASSERT_EQ(AVIFileOpen(&f.p, path.c_str(), OF_READ, nullptr), S_OK);
        ASSERT_EQ(AVIFileGetStream(f.p, &s.p, 0, 0), S_OK);
        EXPECT_EQ(AVIStreamSampleToTime(s.p, c.sample), c.ms) << c.scale << "/" << c.rate << " #" << c.sample;
        // This holds when a sample lasts longer than 1 ms. At 1/44100 many samples share a
        // millisecond, so the way back cannot be exact. Rounding matters even here: at 1001/30000,
        // sample 1 becomes 33 ms, slightly before its true start, and plain truncation would
        // return 0 instead of 1.
        if (std::uint64_t(c.scale) * 1000 > c.rate) {
            EXPECT_EQ(AVIStreamTimeToSample(s.p, c.ms), c.sample) << c.scale << "/" << c.rate << " @" << c.ms;
        }
        for (LONG n = 0; n < 200 && std::uint64_t(c.scale) * 1000 > c.rate; ++n)
            ASSERT_EQ(AVIStreamTimeToSample(s.p, AVIStreamSampleToTime(s.p, n)), n);
        // Negative input gives -1 in both directions.
        EXPECT_EQ(AVIStreamSampleToTime(s.p, -1), -1);
        EXPECT_EQ(AVIStreamTimeToSample(s.p, -1), -1);
    }
}

}  // namespace
