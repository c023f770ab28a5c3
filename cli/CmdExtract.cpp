// reelwright-cli extract MOVIE FIRST LAST BASE [--format bmp|jpg|gif|png]
// [--digits N]: frames FIRST..LAST of the first video stream, decoded by
// the frame getter at the movie's size, saved as BASE + number + extension
// with the same picture writers as the window's export (PNG: Qt's writer).
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <cstdint>
#include <exception>
#include <string>

#include "Commands.h"
#include "Graphics.h"

namespace cli {

namespace {

enum class Format { Bmp, Jpg, Gif, Png };

// The bytes of one row of a 24-bit DIB, padded to 4.
std::size_t Stride(const BITMAPINFOHEADER* dib)
{
    return (std::size_t(dib->biWidth) * 3 + 3) & ~std::size_t(3);
}

// A 24-bit DIB whose pixel bytes, as its header counts them, hold all of
// its rows.
bool IsWhole24BitDib(const BITMAPINFOHEADER* dib)
{
    if (dib->biBitCount != 24 || dib->biWidth <= 0 || dib->biHeight == 0)
        return false;
    const std::uint64_t height = std::uint64_t(std::abs(std::int64_t(dib->biHeight)));
    return std::uint64_t(Stride(dib)) * height <= dib->biSizeImage;
}

// A whole 24-bit DIB (bottom-up unless its height is negative) as a picture.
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

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// A bottom-up 24-bit DIB as the getter gives it is a BMP file's body
// already: it is written as it is, behind a file header. False when the
// file cannot be written.
bool WriteDibAsBmp(const QString& path, const BITMAPINFOHEADER* dib, std::size_t pixelBytes)
{
    BITMAPFILEHEADER fh{};
    fh.bfType = 0x4D42;  // "BM"
    fh.bfOffBits = sizeof fh + sizeof *dib;
    fh.bfSize = DWORD(fh.bfOffBits + pixelBytes);
    BITMAPINFOHEADER header = *dib;
    header.biSize = sizeof header;
    header.biSizeImage = DWORD(pixelBytes);
    const auto* bits = reinterpret_cast<const std::uint8_t*>(dib) + dib->biSize;
    std::unique_ptr<std::FILE, FileCloser> f(std::fopen(QFile::encodeName(path).constData(), "wb"));
    if (!f)
        return false;
    bool ok = std::fwrite(&fh, sizeof fh, 1, f.get()) == 1 &&
              std::fwrite(&header, sizeof header, 1, f.get()) == 1 &&
              std::fwrite(bits, 1, pixelBytes, f.get()) == pixelBytes;
    ok = std::fclose(f.release()) == 0 && ok;
    return ok;
}

// Saves one frame; raises EFCreateError ("Impossible de créer le fichier
// %s") when the file cannot be written.
void Save(const QImage& image, Format format, const QString& path)
{
    TBitmap bitmap;
    bitmap.SetPixelFormat(pf24bit);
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
    bool quiet = false;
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
        } else if (a == "--quiet") {
            quiet = true;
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

    BITMAPINFOHEADER wanted{};
    wanted.biSize = sizeof wanted;
    wanted.biBitCount = 24;
    wanted.biCompression = BI_RGB;
    FrameRef getter;
    getter.p = AVIStreamGetFrameOpen(video.p, &wanted);
    if (!getter.p)
        return Fail("the video of '" + path + "' is in a format that cannot be decoded");

    try {
        ProgressLine progress(quiet);
        const std::string total = std::to_string(std::int64_t(last) - first + 1);
        for (LONG n = first; n <= last; ++n) {
            const auto* dib = static_cast<const BITMAPINFOHEADER*>(AVIStreamGetFrame(getter.p, start + n));
            if (!dib || !IsWhole24BitDib(dib)) {
                progress.End();
                return Fail("frame " + std::to_string(n) + " of '" + path + "' cannot be decoded");
            }
            const QString name = base +
                                 QStringLiteral("%1").arg(qlonglong(n), int(digits), 10, QLatin1Char('0')) +
                                 u'.' + QString::fromLatin1(extension);
            if (format == Format::Bmp && dib->biHeight > 0) {
                if (!WriteDibAsBmp(name, dib, Stride(dib) * std::size_t(dib->biHeight)))
                    throw EFCreateError(QStringLiteral("Impossible de créer le fichier %1").arg(name));
            } else {
                Save(DibToImage(dib), format, name);
            }
            const std::int64_t done = std::int64_t(n) - first + 1;
            progress.Show("frames " + std::to_string(done) + "/" + total + " (" +
                              std::to_string(done * 100 / (std::int64_t(last) - first + 1)) + "%)",
                          n == last);
        }
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
    return 0;
}

}  // namespace cli
