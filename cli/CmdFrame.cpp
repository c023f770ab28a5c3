// reelwright-cli frame MOVIE N OUT.bmp: frame N of the first video stream,
// through the frame getter, saved as a 24-bit BMP file.
#include "Commands.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace cli {

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Writes a packed 24-bit DIB (header, bottom-up rows) as a .bmp file.
bool WriteBmp(const std::string& path, const BITMAPINFOHEADER* dib)
{
    const std::size_t pixels = dib->biSizeImage;
    BITMAPFILEHEADER fh{};
    fh.bfType = 0x4D42;  // "BM"
    fh.bfOffBits = sizeof fh + sizeof *dib;
    fh.bfSize = DWORD(fh.bfOffBits + pixels);
    std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "wb"));
    if (!f)
        return false;
    bool ok = std::fwrite(&fh, sizeof fh, 1, f.get()) == 1 &&
              std::fwrite(dib, 1, sizeof *dib + pixels, f.get()) == sizeof *dib + pixels;
    ok = std::fclose(f.release()) == 0 && ok;
    return ok;
}

}  // namespace

int RunFrame(const Args& args)
{
    LONG n = 0;
    if (args.size() != 3 || !ParseLong(args[1], n))
        return UsageError("frame");
    const std::string& path = args[0];
    const std::string& out = args[2];

    FileRef file;
    StreamRef video;
    if (const int failed = OpenVideo(path, file, video))
        return failed;
    BITMAPINFOHEADER wanted{};
    wanted.biSize = sizeof wanted;
    wanted.biBitCount = 24;
    wanted.biCompression = BI_RGB;
    // Compressed video is named by its fourcc in the messages below.
    std::string codec;
    BITMAPINFOHEADER format{};
    LONG formatSize = sizeof format;
    AVISTREAMINFOA info{};
    if (AVIStreamReadFormat(video.p, 0, &format, &formatSize) == S_OK &&
        formatSize >= LONG(sizeof format) && AVIStreamInfo(video.p, &info, sizeof info) == S_OK)
        codec = VideoCodecText(format.biCompression, info.fccHandler);
    FrameRef getter;
    getter.p = AVIStreamGetFrameOpen(video.p, &wanted);
    if (!getter.p && !codec.empty())
        return Fail("the video of '" + path + "' is compressed as " + codec + " and cannot be decoded");
    if (!getter.p)
        return Fail("the video of '" + path + "' is in a format that cannot be decoded");
    const LONG start = AVIStreamStart(video.p);
    const LONG length = AVIStreamLength(video.p);
    if (n < start || std::int64_t(n) >= std::int64_t(start) + length)
        return Fail("frame " + std::to_string(n) + " is outside the movie (frames " +
                    std::to_string(start) + " to " + std::to_string(std::int64_t(start) + length - 1) + ")");
    const auto* dib = static_cast<const BITMAPINFOHEADER*>(AVIStreamGetFrame(getter.p, n));
    if (!dib)
        return Fail("frame " + std::to_string(n) + " of '" + path + "'" +
                    (codec.empty() ? "" : " (compressed as " + codec + ")") + " cannot be decoded");
    if (!WriteBmp(out, dib))
        return Fail("cannot write '" + out + "'");
    return 0;
}

}  // namespace cli
