// What the graphics fuzz targets do with an input, shared by them and by the
// test that replays every input kept in malformed/: read it with one
// reader, and for a BMP the reader accepts, convert the picture to every
// DIB depth the movie writer uses. A reader refuses bad input with an
// EGraphicsError; anything else (a crash, an out-of-bounds access the
// sanitizers see, another exception) is a fault.
#pragma once

#include "Graphics.h"
#include "PictureFormats.h"

#include <QByteArray>

#include <cstdint>
#include <vector>

namespace graphicstest {

// The picture size the fuzz targets allow, so that each input stays fast.
constexpr std::int64_t kFuzzMaxImagePixels = std::int64_t(1) << 22;

// Reads a BMP; true when it was accepted (and converted).
inline bool ExerciseBmp(const QByteArray& file)
{
    TBitmap bitmap;
    try {
        bitmap.SetImage(DecodeBmp(file));
    } catch (const EGraphicsError&) {
        return false;
    }
    if (std::int64_t(bitmap.Width()) * bitmap.Height() > (1 << 16))
        return true;
    struct {
        BITMAPINFOHEADER header;
        RGBQUAD colours[256];
    } info{};
    for (int bits : {1, 4, 8, 24}) {
        info.header = BITMAPINFOHEADER{};
        info.header.biSize = sizeof(BITMAPINFOHEADER);
        info.header.biWidth = bitmap.Width();
        info.header.biHeight = bitmap.Height();
        info.header.biPlanes = 1;
        info.header.biBitCount = WORD(bits);
        std::vector<std::uint8_t> pixels(std::size_t(DibRowBytes(bitmap.Width(), bits)) *
                                         std::size_t(bitmap.Height()));
        GetDIBits(nullptr, bitmap.Handle(), 0, UINT(bitmap.Height()), pixels.data(),
                  reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS);
    }
    return true;
}

inline bool ExerciseJpeg(const QByteArray& file)
{
    try {
        TJPEGImage jpeg;
        jpeg.LoadFromData(file);
    } catch (const EGraphicsError&) {
        return false;
    }
    return true;
}

inline bool ExerciseGif(const QByteArray& file)
{
    try {
        TGIFImage gif;
        gif.LoadFromData(file);
    } catch (const EGraphicsError&) {
        return false;
    }
    return true;
}

// Reads the EXIF orientation of a block, and turns a small picture by it.
inline bool ExerciseExif(const QByteArray& block)
{
    const int orientation =
        ExifOrientation(reinterpret_cast<const unsigned char*>(block.constData()), std::size_t(block.size()));
    if (orientation < 1 || orientation > 8)
        __builtin_trap();
    QImage picture(3, 2, QImage::Format_RGB32);
    picture.fill(Qt::white);
    const QImage upright = OrientedRgb32(picture, orientation);
    if (upright.width() * upright.height() != 6)
        __builtin_trap();
    return orientation != 1;
}

// Reads a picture through the Qt and libheif wrapper: the first byte picks
// the reader (PNG, WebP, TIFF, HEIF), the second whether a reduced size is
// asked for, the rest is the file.
inline bool ExercisePicture(const QByteArray& input)
{
    if (input.size() < 2)
        return false;
    static const TPictureKind kinds[] = {TPictureKind::Png, TPictureKind::Webp, TPictureKind::Tiff,
                                         TPictureKind::Heif};
    const TPictureKind kind = kinds[std::uint8_t(input[0]) % 4];
    const QSize minimum = input[1] & 1 ? QSize(8, 8) : QSize();
    try {
        DecodePicture(kind, input.mid(2), minimum, RGBToColor(10, 20, 30));
    } catch (const EGraphicsError&) {
        return false;
    }
    return true;
}

}  // namespace graphicstest
