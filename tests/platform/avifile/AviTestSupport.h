// Helpers for the video-file library's tests: owners for library handles,
// RIFF byte builders for hand-made fixtures, ffmpeg as fixture maker and
// judge, and readers that return what our library decodes in ffmpeg's
// terms (top-down BGR24 frames, raw audio bytes).
#pragma once

#include "AviFile.h"
#include "TestSupport.h"

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace avitest {

// ---- handle owners

struct FileRef {
    PAVIFILE p = nullptr;
    FileRef() = default;
    FileRef(const FileRef&) = delete;
    FileRef& operator=(const FileRef&) = delete;
    ~FileRef() { reset(); }
    void reset()
    {
        if (p)
            while (AVIFileRelease(p) > 0) {
            }
        p = nullptr;
    }
};

struct StreamRef {
    PAVISTREAM p = nullptr;
    StreamRef() = default;
    StreamRef(const StreamRef&) = delete;
    StreamRef& operator=(const StreamRef&) = delete;
    ~StreamRef() { reset(); }
    void reset()
    {
        if (p)
            AVIStreamRelease(p);
        p = nullptr;
    }
};

struct GetFrameRef {
    PGETFRAME p = nullptr;
    ~GetFrameRef()
    {
        if (p)
            AVIStreamGetFrameClose(p);
    }
};

// ---- little-endian byte building for hand-made RIFF files

inline QByteArray U16(unsigned v)
{
    QByteArray b(2, 0);
    b[0] = char(v & 0xFF);
    b[1] = char((v >> 8) & 0xFF);
    return b;
}

inline QByteArray U32(std::uint32_t v)
{
    QByteArray b(4, 0);
    for (int i = 0; i < 4; ++i)
        b[i] = char((v >> (8 * i)) & 0xFF);
    return b;
}

inline QByteArray U64(std::uint64_t v) { return U32(std::uint32_t(v)) + U32(std::uint32_t(v >> 32)); }

// A chunk: id, size, data, and the pad byte for an odd size.
inline QByteArray Chunk(const char* id, const QByteArray& data)
{
    QByteArray b = QByteArray(id, 4) + U32(std::uint32_t(data.size())) + data;
    if (data.size() & 1)
        b.append('\0');
    return b;
}

// A chunk whose size field says `size`, whatever follows.
inline QByteArray ChunkWithSize(const char* id, std::uint32_t size, const QByteArray& data)
{
    return QByteArray(id, 4) + U32(size) + data;
}

inline QByteArray List(const char* type, const QByteArray& content)
{
    return Chunk("LIST", QByteArray(type, 4) + content);
}

inline QByteArray Riff(const char* form, const QByteArray& content)
{
    return Chunk("RIFF", QByteArray(form, 4) + content);
}

inline QByteArray Avih(std::uint32_t usPerFrame, std::uint32_t streams, std::uint32_t w, std::uint32_t h)
{
    return Chunk("avih", U32(usPerFrame) + U32(0) + U32(0) + U32(0x10) + U32(0) + U32(0) +
                             U32(streams) + U32(0) + U32(w) + U32(h) + QByteArray(16, 0));
}

inline QByteArray Strh(const char* type, std::uint32_t scale, std::uint32_t rate,
                       std::uint32_t length, std::uint32_t sampleSize, std::uint32_t start = 0,
                       int w = 0, int h = 0)
{
    return Chunk("strh", QByteArray(type, 4) + U32(0) + U32(0) + U16(0) + U16(0) + U32(0) +
                             U32(scale) + U32(rate) + U32(start) + U32(length) + U32(0) +
                             U32(0xFFFFFFFFu) + U32(sampleSize) + U16(0) + U16(0) + U16(unsigned(w)) +
                             U16(unsigned(h)));
}

inline QByteArray Bih(int w, int h, int bits, std::uint32_t compression = BI_RGB,
                      std::uint32_t clrUsed = 0)
{
    return U32(40) + U32(std::uint32_t(w)) + U32(std::uint32_t(h)) + U16(1) + U16(unsigned(bits)) +
           U32(compression) + U32(0) + U32(0) + U32(0) + U32(clrUsed) + U32(0);
}

inline QByteArray WaveFormat(unsigned tag, unsigned channels, std::uint32_t rate, unsigned bits,
                             unsigned blockAlign = 0, const QByteArray& extra = {},
                             bool withCbSize = true)
{
    if (blockAlign == 0)
        blockAlign = channels * ((bits + 7) / 8);
    QByteArray b = U16(tag) + U16(channels) + U32(rate) + U32(rate * blockAlign) + U16(blockAlign) +
                   U16(bits);
    if (withCbSize)
        b += U16(unsigned(extra.size())) + extra;
    return b;
}

// idx1 entry: chunk id, flags, offset, size.
inline QByteArray Idx1Entry(const char* id, std::uint32_t flags, std::uint32_t offset, std::uint32_t size)
{
    return QByteArray(id, 4) + U32(flags) + U32(offset) + U32(size);
}

// ---- files

inline std::string Path(const QTemporaryDir& dir, const char* name)
{
    return QDir(dir.path()).filePath(name).toStdString();
}

inline void Write(const std::string& path, const QByteArray& data)
{
    testsupport::writeFile(QString::fromStdString(path), data);
}

inline QByteArray Read(const std::string& path)
{
    return testsupport::readFile(QString::fromStdString(path));
}

// ---- what our library reads

// Frame n of a frame getter asked for 24 bits, as top-down BGR24 rows
// without padding; empty when it gives none or another kind of DIB.
inline QByteArray GetterFrameBgr24(PGETFRAME g, LONG n)
{
    const auto* dib = static_cast<const BITMAPINFOHEADER*>(AVIStreamGetFrame(g, n));
    if (!dib || dib->biBitCount != 24 || dib->biHeight <= 0 || dib->biSize != 40)
        return {};
    const int w = dib->biWidth, h = dib->biHeight, stride = (w * 3 + 3) & ~3;
    const char* bits = reinterpret_cast<const char*>(dib) + dib->biSize;
    QByteArray out;
    for (int y = h - 1; y >= 0; --y)
        out.append(bits + y * stride, w * 3);
    return out;
}

// A movie's first video stream with its facts and a frame getter asked
// for `bits` (0: the getter's own choice); false when any of them fails.
struct OpenedVideo {
    FileRef file;
    StreamRef video;
    GetFrameRef getter;
    AVISTREAMINFOA info{};
};
inline bool OpenVideo(const std::string& path, OpenedVideo& o, WORD bits = 24)
{
    if (AVIFileOpen(&o.file.p, path.c_str(), OF_READ, nullptr) != S_OK ||
        AVIFileGetStream(o.file.p, &o.video.p, streamtypeVIDEO, 0) != S_OK)
        return false;
    AVIStreamInfo(o.video.p, &o.info, sizeof o.info);
    BITMAPINFOHEADER want{};
    want.biSize = sizeof want;
    want.biBitCount = bits;
    o.getter.p = AVIStreamGetFrameOpen(o.video.p, bits ? &want : nullptr);
    return o.getter.p != nullptr;
}

// Every frame of the first video stream through our frame getter asked for
// 24 bits, as top-down BGR24 rows without padding, frames back to back.
inline QByteArray OurVideoBgr24(const std::string& path, int* frames = nullptr)
{
    OpenedVideo o;
    if (!OpenVideo(path, o))
        return {};
    QByteArray out;
    const LONG start = AVIStreamStart(o.video.p), length = AVIStreamLength(o.video.p);
    for (LONG n = start; n < start + length; ++n) {
        const QByteArray frame = GetterFrameBgr24(o.getter.p, n);
        if (frame.isEmpty())
            return {};
        out += frame;
    }
    if (frames)
        *frames = int(length);
    return out;
}

// The whole first audio stream through AVIStreamRead, in reads of
// `perRead` samples.
inline QByteArray OurAudio(const std::string& path, LONG perRead = 1000)
{
    FileRef f;
    StreamRef s;
    if (AVIFileOpen(&f.p, path.c_str(), OF_READ, nullptr) != S_OK ||
        AVIFileGetStream(f.p, &s.p, streamtypeAUDIO, 0) != S_OK)
        return {};
    AVISTREAMINFOA info{};
    AVIStreamInfo(s.p, &info, sizeof info);
    QByteArray out;
    std::vector<char> buf(std::size_t(perRead) * info.dwSampleSize);
    const LONG end = AVIStreamStart(s.p) + AVIStreamLength(s.p);
    for (LONG n = AVIStreamStart(s.p); n < end;) {
        LONG bytes = 0, samples = 0;
        if (AVIStreamRead(s.p, n, perRead, buf.data(), LONG(buf.size()), &bytes, &samples) != S_OK ||
            samples <= 0)
            return {};
        out.append(buf.data(), bytes);
        n += samples;
    }
    return out;
}

// ---- building movies through the library

// A frame as the writer makes it: header (+ colour table) and pixel rows.
struct Dib {
    QByteArray header;  // BITMAPINFOHEADER and colour table
    QByteArray bits;
};

// A deterministic pseudo-random frame at 1, 4, 8 or 24 bits, bottom-up.
inline Dib MakeDib(int w, int h, int bits, unsigned seed)
{
    const int colours = bits <= 8 ? 1 << bits : 0;
    Dib d;
    d.header = Bih(w, h, bits, BI_RGB, std::uint32_t(colours));
    // Every frame of a movie shares the first frame's colour table (the
    // stream has one format), so the table does not depend on the seed.
    std::uint32_t x = 12345u;
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    for (int i = 0; i < colours; ++i) {
        const std::uint32_t c = next();
        d.header += QByteArray(1, char(c)) + QByteArray(1, char(c >> 8)) + QByteArray(1, char(c >> 16)) +
                    QByteArray(1, 0);
    }
    x = seed * 2654435761u + 777u;
    const int stride = ((w * bits + 31) / 32) * 4;
    d.bits.resize(stride * h);
    // Through a plain pointer: QByteArray's operator[] checks for sharing on
    // every byte, which is slow in unoptimised test code.
    char* bytes = d.bits.data();
    for (qsizetype i = 0; i < d.bits.size(); ++i)
        bytes[i] = char(next() >> 7);
    return d;
}

// The frame as top-down BGR24 rows without padding (what ffmpeg decodes).
inline QByteArray DibBgr24(const Dib& d)
{
    BITMAPINFOHEADER h;
    std::memcpy(&h, d.header.constData(), sizeof h);
    const int w = h.biWidth, rows = h.biHeight < 0 ? -h.biHeight : h.biHeight, bits = h.biBitCount;
    const int stride = ((w * bits + 31) / 32) * 4;
    const auto* pal = reinterpret_cast<const std::uint8_t*>(d.header.constData()) + 40;
    const auto* px = reinterpret_cast<const std::uint8_t*>(d.bits.constData());
    QByteArray out;
    for (int y = 0; y < rows; ++y) {
        const std::uint8_t* row = px + stride * (h.biHeight < 0 ? y : rows - 1 - y);
        for (int x = 0; x < w; ++x) {
            if (bits == 24) {
                out.append(reinterpret_cast<const char*>(row + 3 * x), 3);
            } else {
                const int bit = x * bits;
                const int index = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1 << bits) - 1);
                out.append(reinterpret_cast<const char*>(pal + 4 * index), 3);
            }
        }
    }
    return out;
}

// Writes `frames` into a new stream of `file` described by `info`: the
// first frame's header as its format, each frame a key frame. Callers
// wrap it in ASSERT_NO_FATAL_FAILURE.
inline void WriteKeyFrames(PAVIFILE file, const AVISTREAMINFOA& info, const std::vector<Dib>& frames,
                           StreamRef& stream)
{
    ASSERT_EQ(AVIFileCreateStream(file, &stream.p, &info), S_OK);
    ASSERT_EQ(AVIStreamSetFormat(stream.p, 0, frames[0].header.constData(), LONG(frames[0].header.size())), S_OK);
    for (std::size_t i = 0; i < frames.size(); ++i)
        ASSERT_EQ(AVIStreamWrite(stream.p, LONG(i), 1, frames[i].bits.constData(), LONG(frames[i].bits.size()),
                                 AVIIF_KEYFRAME, nullptr, nullptr),
                  S_OK);
}

// Writes `frames` as the movie writer does: a temporary file opened 0x1011,
// one 'vids' stream (scale over rate 1000), the first header as format, one
// key frame per sample, an editable copy, optionally the first stream of a
// WAV file, then AVISaveV into `dest` with the temporary file still open.
inline HRESULT WriteLikeTheWriter(const std::string& temp, const std::string& dest,
                                  const std::vector<Dib>& frames, DWORD scale,
                                  const std::string& wav = {})
{
    FileRef file;
    HRESULT hr = AVIFileOpen(&file.p, temp.c_str(), OF_WRITE | OF_SHARE_EXCLUSIVE | OF_CREATE, nullptr);
    if (hr != S_OK)
        return hr;
    AVISTREAMINFOA info{};
    info.fccType = streamtypeVIDEO;
    info.dwScale = scale;
    info.dwRate = 1000;
    info.dwQuality = 5000;
    BITMAPINFOHEADER bih;
    std::memcpy(&bih, frames.at(0).header.constData(), sizeof bih);
    info.rcFrame = {0, 0, bih.biWidth, bih.biHeight};
    StreamRef stream, video, audio;
    if ((hr = AVIFileCreateStream(file.p, &stream.p, &info)) != S_OK)
        return hr;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (i == 0 && (hr = AVIStreamSetFormat(stream.p, 0, frames[0].header.constData(),
                                               LONG(frames[0].header.size()))) != S_OK)
            return hr;
        LONG sw = 0, bw = 0;
        if ((hr = AVIStreamWrite(stream.p, LONG(i), 1, frames[i].bits.constData(),
                                 LONG(frames[i].bits.size()), AVIIF_KEYFRAME, &sw, &bw)) != S_OK)
            return hr;
    }
    if ((hr = CreateEditableStream(&video.p, stream.p)) != S_OK)
        return hr;
    stream.reset();
    if (!wav.empty()) {
        FileRef wf;
        StreamRef ws;
        if ((hr = AVIFileOpen(&wf.p, wav.c_str(), OF_READ, nullptr)) != S_OK)
            return hr;
        if ((hr = AVIFileGetStream(wf.p, &ws.p, 0, 0)) != S_OK)
            return hr;
        if ((hr = CreateEditableStream(&audio.p, ws.p)) != S_OK)
            return hr;
    }
    AVICOMPRESSOPTIONS opts{};
    opts.dwFlags = AVICOMPRESSF_DATARATE;
    AVICOMPRESSOPTIONS* optList[2] = {&opts, nullptr};
    PAVISTREAM list[2] = {video.p, audio.p};
    return AVISaveV(dest.c_str(), nullptr, nullptr, wav.empty() ? 1 : 2, list, optList);
}

// ---- the movie's layout, as a list of chunk ids in file order

struct ChunkEntry {
    std::string id;    // "RIFF", "LIST", "00db" ...
    std::string type;  // list or form type
    std::uint64_t pos;
    std::uint32_t size;
    int depth;
};

// Walks every chunk (lists descended) of a RIFF file.
inline std::vector<ChunkEntry> ChunkTree(const QByteArray& d)
{
    std::vector<ChunkEntry> out;
    struct Walk {
        const QByteArray& d;
        std::vector<ChunkEntry>& out;
        void operator()(std::uint64_t pos, std::uint64_t end, int depth)
        {
            while (pos + 8 <= end && pos + 8 <= std::uint64_t(d.size())) {
                const auto* p = reinterpret_cast<const std::uint8_t*>(d.constData()) + pos;
                const std::uint32_t size = std::uint32_t(p[4]) | (std::uint32_t(p[5]) << 8) |
                                           (std::uint32_t(p[6]) << 16) | (std::uint32_t(p[7]) << 24);
                ChunkEntry e{std::string(d.constData() + pos, 4), {}, pos, size, depth};
                const bool list = e.id == "RIFF" || e.id == "LIST";
                if (list && pos + 12 <= std::uint64_t(d.size()))
                    e.type = std::string(d.constData() + pos + 8, 4);
                out.push_back(e);
                if (list)
                    (*this)(pos + 12, pos + 8 + size, depth + 1);
                pos += 8 + std::uint64_t(size) + (size & 1);
            }
        }
    };
    Walk{d, out}(0, std::uint64_t(d.size()), 0);
    return out;
}

}  // namespace avitest
