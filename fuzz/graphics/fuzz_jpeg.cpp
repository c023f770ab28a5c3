// Feeds arbitrary bytes to the JPEG reader (libjpeg-turbo behind our
// error manager and limits).
#include <cstddef>
#include <cstdint>

#include "Graphics.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SetMaxImagePixels(std::int64_t(1) << 22);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray file = QByteArray::fromRawData(reinterpret_cast<const char*>(data),
                                                    qsizetype(size));
    try {
        TJPEGImage jpeg;
        jpeg.LoadFromData(file);
    } catch (const EGraphicsError&) {
    }
    return 0;
}
