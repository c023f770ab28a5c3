// Feeds arbitrary bytes to the BMP reader, then converts what it accepts
// to every DIB depth the movie writer uses.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Graphics.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Keep each input's pictures small enough to stay fast.
    SetMaxImagePixels(std::int64_t(1) << 22);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray file = QByteArray::fromRawData(reinterpret_cast<const char*>(data),
                                                    qsizetype(size));
    TBitmap bitmap;
    try {
        bitmap.SetImage(DecodeBmp(file));
    } catch (const EGraphicsError&) {
        return 0;
    }
    if (std::int64_t(bitmap.Width()) * bitmap.Height() > (1 << 16))
        return 0;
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
    return 0;
}
