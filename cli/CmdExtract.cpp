// reelwright-cli extract MOVIE FIRST LAST BASE [--format bmp|jpg|gif|png]
// [--digits N] [--overwrite]: frames FIRST..LAST of the first video stream,
// decoded by the frame getter at the movie's size, saved as BASE + number +
// extension through the same picture writer as the window's export.
// Existing files are kept unless --overwrite is given; a frame that does
// not decode is named at the end and writes nothing, the others are
// written.
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "Commands.h"
#include "FramePicture.h"
#include "Graphics.h"

namespace cli {

namespace {

// A 24-bit DIB whose pixel bytes, as its header counts them, hold all of
// its rows (bottom-up, or top-down when its height is negative).
std::size_t Stride(const BITMAPINFOHEADER* dib)
{
    return (std::size_t(dib->biWidth) * 3 + 3) & ~std::size_t(3);
}

bool IsWhole24BitDib(const BITMAPINFOHEADER* dib)
{
    if (dib->biBitCount != 24 || dib->biWidth <= 0 || dib->biHeight == 0)
        return false;
    const std::uint64_t height = std::uint64_t(std::abs(std::int64_t(dib->biHeight)));
    return std::uint64_t(Stride(dib)) * height <= dib->biSizeImage;
}

// A whole 24-bit DIB as a picture.
QImage DibToImage(const BITMAPINFOHEADER* dib)
{
    const int width = int(dib->biWidth);
    const bool topDown = dib->biHeight < 0;
    const int height = int(std::abs(std::int64_t(dib->biHeight)));
    const std::size_t stride = Stride(dib);
    const auto* bits = reinterpret_cast<const std::uint8_t*>(dib) + dib->biSize;
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* s = bits + stride * std::size_t(topDown ? y : height - 1 - y);
        auto* d = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x, s += 3)
            d[x] = qRgb(s[2], s[1], s[0]);
    }
    return image;
}

// "frame 51" or "frames 51, 52 and 60"; a long list names its first ten.
std::string FrameList(const std::vector<LONG>& frames)
{
    std::string text = frames.size() == 1 ? "frame " : "frames ";
    const std::size_t shown = std::min<std::size_t>(frames.size(), 10);
    for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0)
            text += (i + 1 == frames.size()) ? " and " : ", ";
        text += std::to_string(frames[i]);
    }
    if (frames.size() > shown)
        text += " and " + std::to_string(frames.size() - shown) + " more";
    return text;
}

}  // namespace

int RunExtract(const Args& args)
{
    std::vector<std::string> plain;
    TFramePictureFormat format = TFramePictureFormat::Bitmap;
    LONG digits = 0;
    bool quiet = false;
    bool overwrite = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--format" && i + 1 < args.size()) {
            static const struct {
                const char* name;
                TFramePictureFormat format;
            } kFormats[] = {{"bmp", TFramePictureFormat::Bitmap}, {"jpg", TFramePictureFormat::Jpeg},
                            {"gif", TFramePictureFormat::Gif}, {"png", TFramePictureFormat::Png}};
            const std::string& f = args[++i];
            bool known = false;
            for (const auto& k : kFormats)
                if (f == k.name) {
                    format = k.format;
                    known = true;
                }
            if (!known)
                return UsageError("extract");
        } else if (a == "--digits" && i + 1 < args.size()) {
            if (!ParseLong(args[++i], digits) || digits < 0 || digits > 10)
                return UsageError("extract");
        } else if (a == "--quiet") {
            quiet = true;
        } else if (a == "--overwrite") {
            overwrite = true;
        } else if (a.size() > 1 && a[0] == '-' && !std::isdigit(static_cast<unsigned char>(a[1]))) {
            return UsageError("extract");
        } else {
            plain.push_back(a);
        }
    }
    LONG first = 0, last = 0;
    if (plain.size() != 4 || !ParseLong(plain[1], first) || !ParseLong(plain[2], last))
        return UsageError("extract");
    const std::string& path = plain[0];
    const QString base = QFile::decodeName(plain[3].c_str());
    const QString extension = u'.' + QString::fromLatin1(FramePictureExtension(format));

    FileRef file;
    StreamRef video;
    if (const int failed = OpenVideo(path, file, video))
        return failed;
    const LONG start = AVIStreamStart(video.p);
    const std::int64_t count = AVIStreamLength(video.p);
    if (last < first)
        return Fail("the last frame (" + std::to_string(last) + ") comes before the first (" +
                    std::to_string(first) + ")");
    // Frames are counted from 0, as the window's counter shows them.
    if (first < 0 || std::int64_t(last) >= count)
        return Fail("frames " + std::to_string(first) + " to " + std::to_string(last) +
                    " are not all in '" + path + "', which has " + std::to_string(count) +
                    (count == 1 ? " frame" : " frames") +
                    (count > 0 ? " (0 to " + std::to_string(count - 1) + ")" : std::string()));

    auto name = [&](LONG n) {
        return base + QStringLiteral("%1").arg(qlonglong(n), int(digits), 10, QLatin1Char('0')) + extension;
    };
    // Nothing is written when a file of the range is there already, unless
    // the user said that replacing is wanted.
    if (!overwrite) {
        std::int64_t existing = 0;
        QString example;
        for (LONG n = first; n <= last; ++n)
            if (QFileInfo(name(n)).isFile() && existing++ == 0)
                example = name(n);
        if (existing > 0) {
            const std::int64_t total = std::int64_t(last) - first + 1;
            return Fail((existing == 1 && total == 1
                             ? "'" + example.toStdString() + "' already exists"
                             : std::to_string(existing) + " of the " + std::to_string(total) + " files already " +
                                   (existing == 1 ? "exists" : "exist") + " (the first: '" +
                                   example.toStdString() + "')") +
                        "; nothing was written (--overwrite replaces them)");
        }
    }

    BITMAPINFOHEADER wanted{};
    wanted.biSize = sizeof wanted;
    wanted.biBitCount = 24;
    wanted.biCompression = BI_RGB;
    const std::string codec = StreamCodecText(video.p);
    FrameRef getter;
    getter.p = AVIStreamGetFrameOpen(video.p, &wanted);
    if (!getter.p && !codec.empty())
        return Fail("the video of '" + path + "' is compressed as " + codec + " and cannot be decoded");
    if (!getter.p)
        return Fail("the video of '" + path + "' is in a format that cannot be decoded");

    std::vector<LONG> undecodable;
    try {
        ProgressLine progress(quiet);
        const std::string total = std::to_string(std::int64_t(last) - first + 1);
        for (LONG n = first; n <= last; ++n) {
            const auto* dib = static_cast<const BITMAPINFOHEADER*>(AVIStreamGetFrame(getter.p, start + n));
            if (!dib || !IsWhole24BitDib(dib)) {
                // Nothing is written for it: a copy of another frame under
                // its number would pass for it.
                undecodable.push_back(n);
            } else if (format == TFramePictureFormat::Bitmap && IsWholeBottomUp24BitDib(dib)) {
                SaveDibAsBmp(dib, name(n));
            } else {
                SaveFramePicture(DibToImage(dib), format, name(n));
            }
            const std::int64_t done = std::int64_t(n) - first + 1;
            progress.Show("frames " + std::to_string(done) + "/" + total + " (" +
                              std::to_string(done * 100 / (std::int64_t(last) - first + 1)) + "%)",
                          n == last);
        }
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
    if (!undecodable.empty())
        return Fail(FrameList(undecodable) + " of '" + path + "'" +
                    (codec.empty() ? "" : " (compressed as " + codec + ")") + " cannot be decoded" +
                    "; nothing was written for " + (undecodable.size() == 1 ? "it" : "them"));
    return 0;
}

}  // namespace cli
