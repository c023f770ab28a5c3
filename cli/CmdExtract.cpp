// reelwright-cli extract MOVIE FIRST LAST BASE [--format bmp|jpg|gif|png]
// [--digits N]: frames FIRST..LAST of the first video stream, decoded by
// the frame getter at the movie's size, saved as BASE + number + extension
// with the same picture writers as the window's export (PNG: Qt's writer).
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <cctype>
#include <cstdint>
#include <exception>
#include <string>

#include "Commands.h"
#include "Graphics.h"

namespace cli {

namespace {

enum class Format { Bmp, Jpg, Gif, Png };

// A 24-bit DIB (rows padded to 4 bytes, bottom-up unless its height is
// negative) as a picture; null when the header does not describe one.
QImage DibToImage(const BITMAPINFOHEADER* dib)
{
    if (dib->biBitCount != 24 || dib->biWidth <= 0 || dib->biHeight == 0)
        return {};
    const int width = int(dib->biWidth);
    const bool topDown = dib->biHeight < 0;
    const int height = int(topDown ? -std::int64_t(dib->biHeight) : dib->biHeight);
    const std::size_t stride = (std::size_t(width) * 3 + 3) & ~std::size_t(3);
    if (std::uint64_t(stride) * std::uint64_t(height) > dib->biSizeImage && dib->biSizeImage != 0)
        return {};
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

// Saves one frame; raises EFCreateError ("Impossible de créer le fichier
// %s") when the file cannot be written.
void Save(const QImage& image, Format format, const QString& path)
{
    TBitmap bitmap;
    bitmap.SetPixelFormat(pfg24bit);
    bitmap.SetImage(image);
    switch (format) {
    case Format::Bmp:
        bitmap.SaveToFile(path);
        break;
    case Format::Jpg: {
        TJPEGImage jpeg;
        jpeg.Assign(bitmap);
        jpeg.SaveToFile(path);
        break;
    }
    case Format::Gif: {
        TGIFImage gif;
        gif.Assign(bitmap);
        gif.SaveToFile(path);
        break;
    }
    case Format::Png: {
        QImageWriter writer(path, "png");
        if (!writer.write(image.convertToFormat(QImage::Format_RGB888)))
            throw EFCreateError(QStringLiteral("Impossible de créer le fichier %1").arg(path));
        break;
    }
    }
}

}  // namespace

int RunExtract(const Args& args)
{
    std::vector<std::string> plain;
    Format format = Format::Bmp;
    const char* extension = "bmp";
    LONG digits = 0;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--format" && i + 1 < args.size()) {
            static const struct {
                const char* name;
                Format format;
            } kFormats[] = {{"bmp", Format::Bmp}, {"jpg", Format::Jpg}, {"gif", Format::Gif},
                            {"png", Format::Png}};
            const std::string& f = args[++i];
            extension = nullptr;
            for (const auto& k : kFormats)
                if (f == k.name) {
                    format = k.format;
                    extension = k.name;
                }
            if (!extension)
                return UsageError("extract");
        } else if (a == "--digits" && i + 1 < args.size()) {
            if (!ParseLong(args[++i], digits) || digits < 0 || digits > 10)
                return UsageError("extract");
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

    FileRef file;
    if (HRESULT hr = AVIFileOpen(&file.p, path.c_str(), OF_READ, nullptr); hr != S_OK)
        return Fail("cannot open '" + path + "': " + OpenErrorText(hr));
    StreamRef video;
    if (AVIFileGetStream(file.p, &video.p, streamtypeVIDEO, 0) != S_OK)
        return Fail("'" + path + "' has no video stream");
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

    BITMAPINFOHEADER wanted{};
    wanted.biSize = sizeof wanted;
    wanted.biBitCount = 24;
    wanted.biCompression = BI_RGB;
    FrameRef getter;
    getter.p = AVIStreamGetFrameOpen(video.p, &wanted);
    if (!getter.p)
        return Fail("the video of '" + path + "' is in a format that cannot be decoded");

    try {
        for (LONG n = first; n <= last; ++n) {
            const auto* dib = static_cast<const BITMAPINFOHEADER*>(AVIStreamGetFrame(getter.p, start + n));
            const QImage image = dib ? DibToImage(dib) : QImage();
            if (image.isNull())
                return Fail("frame " + std::to_string(n) + " of '" + path + "' cannot be decoded");
            Save(image, format,
                 base + QStringLiteral("%1").arg(qlonglong(n), int(digits), 10, QLatin1Char('0')) +
                     u'.' + QString::fromLatin1(extension));
        }
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
    return 0;
}

}  // namespace cli
