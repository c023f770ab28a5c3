/*
 * Saves a frame as a picture file in one of two ways. SaveFramePicture encodes a QImage, with Qt's
 * writer for PNG and through a TBitmap for the other formats. SaveDibAsBmp writes the pixel bytes
 * of a 24-bit DIB unchanged behind new headers, and first has IsWholeBottomUp24BitDib check that
 * the layout allows it. The failures detected here are raised through CannotCreate.
 */
#include "FramePicture.h"

#include "DibLayout.h"
#include "Graphics.h"

#include <QFile>
#include <QImageWriter>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

[[noreturn]] void CannotCreate(const QString& path)
{
    throw EFCreateError(QStringLiteral("Impossible de créer le fichier %1").arg(path));
}

// The bytes of one row of a 24-bit DIB, padded to 4.
std::size_t Stride24(const BITMAPINFOHEADER* dib)
{
    return std::size_t(avifile::DibStride(dib->biWidth, 24));
}

// Closes the file if the scope is left early; SaveDibAsBmp closes it by hand on its normal path to
// see the result.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

const char* FramePictureExtension(TFramePictureFormat format)
{
    switch (format) {
    case TFramePictureFormat::Bitmap:
        return "bmp";
    case TFramePictureFormat::Jpeg:
        return "jpg";
    case TFramePictureFormat::Gif:
        return "gif";
    case TFramePictureFormat::Png:
        return "png";
    }
    return "";
}

void SaveFramePicture(const QImage& picture, TFramePictureFormat format, const QString& path)
{
    if (format == TFramePictureFormat::Png) {
        QImageWriter writer(path, "png");
        // RGB888 has no alpha channel, which makes the PNG a 24-bit one.
        if (!writer.write(picture.convertToFormat(QImage::Format_RGB888)))
            CannotCreate(path);
        return;
    }
    // The bitmap borrows the picture's pixels.
    TBitmap bitmap;
    bitmap.SetPixelFormat(pf24bit);
    bitmap.SetImage(picture);
    switch (format) {
    case TFramePictureFormat::Bitmap:
        bitmap.SaveToFile(path);
        break;
    case TFramePictureFormat::Jpeg: {
        TJPEGImage jpeg;  // quality 90, colour, baseline
        jpeg.Assign(bitmap);
        jpeg.SaveToFile(path);
        break;
    }
    case TFramePictureFormat::Gif: {
        // A palette made for the frame, dithered: a movie frame's shades
        // are not the fixed 216 colours'.
        TGIFImage gif;
        gif.SetAdaptiveColours(true);
        gif.SetHeight(bitmap.Height());
        gif.SetWidth(bitmap.Width());
        gif.Assign(bitmap);
        gif.SaveToFile(path);
        break;
    }
    case TFramePictureFormat::Png:
        break;
    }
}

bool IsWholeBottomUp24BitDib(const BITMAPINFOHEADER* dib)
{
    if (!dib || dib->biBitCount != 24 || dib->biCompression != BI_RGB || dib->biWidth <= 0 ||
        dib->biHeight <= 0 || dib->biSize < sizeof(BITMAPINFOHEADER))
        return false;
    // Multiplied in 64 bits so that a large size cannot wrap. A 3x2 picture has rows of 12 bytes
    // and needs biSizeImage to be at least 24; a biSizeImage of 0 is refused.
    return std::uint64_t(Stride24(dib)) * std::uint64_t(dib->biHeight) <= dib->biSizeImage;
}

void SaveDibAsBmp(const BITMAPINFOHEADER* dib, const QString& path)
{
    if (!IsWholeBottomUp24BitDib(dib))
        CannotCreate(path);
    const std::size_t pixelBytes = Stride24(dib) * std::size_t(dib->biHeight);
    BITMAPFILEHEADER fh{};
    fh.bfType = 0x4D42;  // "BM"
    // 14 + 40 = 54 bytes: the pixels follow the two headers directly.
    fh.bfOffBits = sizeof fh + sizeof(BITMAPINFOHEADER);
    fh.bfSize = DWORD(fh.bfOffBits + pixelBytes);
    // The source header may be longer than 40 bytes. Its first 40 are kept and biSize is set to
    // match, while the pixels are found below by the source's own biSize.
    BITMAPINFOHEADER header = *dib;
    header.biSize = sizeof header;
    header.biSizeImage = DWORD(pixelBytes);
    const auto* bits = reinterpret_cast<const std::uint8_t*>(dib) + dib->biSize;
    std::unique_ptr<std::FILE, FileCloser> f(std::fopen(QFile::encodeName(path).constData(), "wb"));
    if (!f)
        CannotCreate(path);
    bool ok = std::fwrite(&fh, sizeof fh, 1, f.get()) == 1 &&
              std::fwrite(&header, sizeof header, 1, f.get()) == 1 &&
              std::fwrite(bits, 1, pixelBytes, f.get()) == pixelBytes;
    // A close that fails (a full disk) loses the file as surely as a write.
    ok = std::fclose(f.release()) == 0 && ok;
    if (!ok)
        CannotCreate(path);
}
