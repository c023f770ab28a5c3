// ffmpeg as the judge of the DIB frame decoder: hand-built RLE samples in
// a minimal AVI, and raw video ffmpeg wrote at every depth it writes,
// decode to ffmpeg's own pixels.
#include "DibTestSupport.h"
#include "FrameDecoder.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace dibtest;

namespace {

// A minimal AVI 1.0 file around hand-built samples: hdrl (avih, strl with
// strh and strf), movi with one 00dc chunk a sample, idx1 (first sample a
// key frame).
QByteArray buildAvi(const Bytes& strf, const std::vector<Bytes>& samples, std::int32_t width,
                    std::int32_t height, const char* handler)
{
    auto chunk = [](const char* id, const Bytes& body) {
        Bytes c;
        putFourcc(c, id);
        put32(c, std::uint32_t(body.size()));
        c.insert(c.end(), body.begin(), body.end());
        if (body.size() & 1)
            c.push_back(0);
        return c;
    };
    auto list = [&](const char* type, const Bytes& body) {
        Bytes b;
        putFourcc(b, type);
        b.insert(b.end(), body.begin(), body.end());
        return chunk("LIST", b);
    };
    std::size_t largest = 0;
    for (const Bytes& s : samples)
        largest = std::max(largest, s.size());

    Bytes avih;
    put32(avih, 1000000);  // dwMicroSecPerFrame
    put32(avih, 0);        // dwMaxBytesPerSec
    put32(avih, 0);        // dwPaddingGranularity
    put32(avih, 0x10);     // dwFlags: AVIF_HASINDEX
    put32(avih, std::uint32_t(samples.size()));  // dwTotalFrames
    put32(avih, 0);        // dwInitialFrames
    put32(avih, 1);        // dwStreams
    put32(avih, std::uint32_t(largest));         // dwSuggestedBufferSize
    put32(avih, std::uint32_t(width));           // dwWidth
    put32(avih, std::uint32_t(height));          // dwHeight
    for (int i = 0; i < 4; ++i)
        put32(avih, 0);    // dwReserved

    Bytes strh;
    putFourcc(strh, "vids");  // fccType
    putFourcc(strh, handler); // fccHandler
    put32(strh, 0);           // dwFlags
    put16(strh, 0);           // wPriority
    put16(strh, 0);           // wLanguage
    put32(strh, 0);           // dwInitialFrames
    put32(strh, 1);           // dwScale
    put32(strh, 1);           // dwRate
    put32(strh, 0);           // dwStart
    put32(strh, std::uint32_t(samples.size()));  // dwLength
    put32(strh, std::uint32_t(largest));         // dwSuggestedBufferSize
    put32(strh, 0xFFFFFFFF);  // dwQuality
    put32(strh, 0);           // dwSampleSize
    put16(strh, 0);           // rcFrame
    put16(strh, 0);
    put16(strh, std::uint32_t(width));
    put16(strh, std::uint32_t(height));

    Bytes strl = chunk("strh", strh);
    const Bytes strfChunk = chunk("strf", strf);
    strl.insert(strl.end(), strfChunk.begin(), strfChunk.end());
    Bytes hdrl = chunk("avih", avih);
    const Bytes strlList = list("strl", strl);
    hdrl.insert(hdrl.end(), strlList.begin(), strlList.end());

    Bytes movi;
    Bytes idx1;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        putFourcc(idx1, "00dc");
        put32(idx1, i == 0 ? 0x10 : 0);                  // AVIIF_KEYFRAME on the first
        put32(idx1, std::uint32_t(4 + movi.size()));     // from the 'movi' code
        put32(idx1, std::uint32_t(samples[i].size()));
        const Bytes c = chunk("00dc", samples[i]);
        movi.insert(movi.end(), c.begin(), c.end());
    }
    Bytes body;
    putFourcc(body, "AVI ");
    for (const Bytes& part : {list("hdrl", hdrl), list("movi", movi), chunk("idx1", idx1)})
        body.insert(body.end(), part.begin(), part.end());
    Bytes file;
    putFourcc(file, "RIFF");
    put32(file, std::uint32_t(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    return QByteArray(reinterpret_cast<const char*>(file.data()), qsizetype(file.size()));
}

TEST(FrameDecoder, RleFramesMatchFfmpeg)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    std::vector<std::uint32_t> palette(256);
    for (std::uint32_t i = 0; i < 256; ++i)
        palette[i] = (i * 0x3B5D1F + 0x102030) & 0xFFFFFF;

    struct Case {
        const char* name;
        int bits;
        std::uint32_t compression;
        std::vector<Bytes> samples;  // a key frame, then a delta frame
    };
    const std::vector<Case> cases = {
        {"RLE8", 8, BI_RLE8,
         {{
              0x07, 0x05,                                // row 0: 7 pixels of colour 5
              0x00, 0x00,                                // end of line
              0x00, 0x03, 0x0A, 0x0B, 0x0C, 0x00,        // row 1: absolute 10 11 12, padded
              0x04, 0xFE,                                //        4 pixels of colour 254
              0x00, 0x00,                                // end of line
              0x00, 0x02, 0x02, 0x01,                    // row 2 left blank; delta to x 2 of row 3
              0x03, 0x21,                                // row 3: 3 pixels of colour 33
              0x00, 0x00,                                // end of line
              0x00, 0x07, 1, 2, 3, 4, 5, 6, 7, 0x00,     // row 4: absolute run of 7, padded
              0x00, 0x01,                                // end of bitmap
          },
          {
              0x00, 0x02, 0x03, 0x01,                    // delta to x 3 of row 1
              0x02, 0x63,                                // 2 pixels of colour 99
              0x00, 0x00,                                // end of line: row 2 keeps its pixels
              0x00, 0x00,                                // end of line
              0x01, 0x09,                                // row 3: 1 pixel of colour 9
              0x00, 0x01,                                // end of bitmap
          }}},
        {"RLE4", 4, BI_RLE4,
         {{
              0x07, 0x1E,                                // row 0: 1 E 1 E 1 E 1
              0x00, 0x00,                                // end of line
              0x00, 0x05, 0x23, 0x45, 0x60, 0x00,        // row 1: absolute 2 3 4 5 6, padded
              0x02, 0x99,                                //        2 pixels of colour 9
              0x00, 0x00,                                // end of line
              0x00, 0x02, 0x01, 0x01,                    // delta to x 1 of row 3
              0x04, 0xAB,                                // row 3: A B A B
              0x00, 0x00,                                // end of line
              0x00, 0x03, 0xF0, 0xF0,                    // row 4: absolute F 0 F (no padding)
              0x04, 0x77,                                //        4 pixels of colour 7
              0x00, 0x01,                                // end of bitmap
          },
          {
              0x00, 0x02, 0x02, 0x02,                    // delta to x 2 of row 2
              0x03, 0x3C,                                // 3 C 3
              0x00, 0x01,                                // end of bitmap
          }}},
    };
    const int width = 7;
    const int height = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint32_t> table(palette.begin(), palette.begin() + (1 << c.bits));
        const Bytes format = makeFormat(width, height, c.bits, c.compression, table, 1u << c.bits);
        const QString path = dir.filePath(QString("%1.avi").arg(c.name));
        testsupport::writeFile(path, buildAvi(format, c.samples, width, height, "mrle"));

        const QByteArray judged = testsupport::ffmpegVideoBgr24(path);
        const qsizetype frameBytes = width * height * 3;
        ASSERT_EQ(judged.size(), frameBytes * 2) << "ffmpeg could not decode the movie";

        Bytes frame;
        ASSERT_TRUE(avifile::DecodeFrameOver(format.data(), format.size(), c.samples[0].data(),
                                             c.samples[0].size(), frame));
        EXPECT_EQ(toFrame(frame).bgr24(), judged.left(frameBytes)) << "key frame";
        ASSERT_TRUE(avifile::DecodeFrameOver(format.data(), format.size(), c.samples[1].data(),
                                             c.samples[1].size(), frame));
        EXPECT_EQ(toFrame(frame).bgr24(), judged.mid(frameBytes)) << "delta frame";
    }
}

// The stream format and first video sample of an AVI that ffmpeg wrote.
struct FirstSample {
    Bytes strf;
    Bytes data;
};

// Walks the RIFF tree for the first strf and the first ##dc/##db chunk.
void walkRiff(const QByteArray& file, qsizetype begin, qsizetype end, FirstSample& found)
{
    qsizetype pos = begin;
    while (pos + 8 <= end) {
        const QByteArray id = file.mid(pos, 4);
        std::uint32_t size;
        std::memcpy(&size, file.constData() + pos + 4, 4);
        const qsizetype bodyEnd = std::min<qsizetype>(end, pos + 8 + qsizetype(size));
        const auto body = [&] {
            return Bytes(file.constData() + pos + 8, file.constData() + bodyEnd);
        };
        if (id == "LIST" || id == "RIFF")
            walkRiff(file, pos + 12, bodyEnd, found);
        else if (id == "strf" && found.strf.empty())
            found.strf = body();
        else if ((id.endsWith("dc") || id.endsWith("db")) && found.data.empty())
            found.data = body();
        pos = pos + 8 + qsizetype(size) + (size & 1);
    }
}

TEST(FrameDecoder, RawVideoFramesMatchFfmpeg)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QStringList pixelFormats = {"bgr24", "bgra", "pal8", "rgb555le"};
    for (const QString& pixelFormat : pixelFormats) {
        for (const char* size : {"7x5", "1x1"}) {
            SCOPED_TRACE(testing::Message() << pixelFormat.toStdString() << " " << size);
            const QString path = dir.filePath(pixelFormat + size + ".avi");
            const auto made = testsupport::run(
                "ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                           QString("testsrc=s=%1:r=1").arg(size), "-frames:v", "1", "-c:v",
                           "rawvideo", "-pix_fmt", pixelFormat, path});
            ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
            const QByteArray file = testsupport::readFile(path);
            FirstSample sample;
            walkRiff(file, 0, file.size(), sample);
            ASSERT_FALSE(sample.strf.empty());
            ASSERT_FALSE(sample.data.empty());

            auto f = decode(sample.strf, sample.data);
            ASSERT_TRUE(f);
            expectWellFormed(*f);
            EXPECT_EQ(f->bgr24(), testsupport::ffmpegVideoBgr24(path));
        }
    }
}

}  // namespace
