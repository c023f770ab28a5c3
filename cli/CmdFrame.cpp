// reelwright-cli frame MOVIE N OUT.bmp: frame N of the first video stream,
// through the frame getter, saved as a 24-bit BMP file.
#include "Commands.h"
#include "FramePicture.h"

#include <QFile>

#include <exception>

namespace cli {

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
    const std::string codec = StreamCodecText(video.p);
    FrameRef getter;
    getter.p = AVIStreamGetFrameOpen(video.p, &wanted);
    if (!getter.p && !codec.empty())
        return Fail("the video of '" + path + "' is compressed as " + codec + " and cannot be decoded");
    if (!getter.p)
        return Fail("the video of '" + path + "' is in a format that cannot be decoded");
    const LONG start = AVIStreamStart(video.p);
    const LONG length = AVIStreamLength(video.p);
    // Frames are counted from the stream's first one, as extract and the
    // window count them, whatever sample number the stream starts at.
    if (n < 0 || std::int64_t(n) >= length)
        return Fail("frame " + std::to_string(n) + " is outside the movie (frames 0 to " +
                    std::to_string(std::int64_t(length) - 1) + ")");
    const auto* dib = static_cast<const BITMAPINFOHEADER*>(AVIStreamGetFrame(getter.p, start + n));
    if (!dib)
        return Fail("frame " + std::to_string(n) + " of '" + path + "'" +
                    (codec.empty() ? "" : " (compressed as " + codec + ")") + " cannot be decoded");
    try {
        SaveDibAsBmp(dib, QFile::decodeName(out.c_str()));
    } catch (const std::exception&) {
        return Fail("cannot write '" + out + "'");
    }
    return 0;
}

}  // namespace cli
