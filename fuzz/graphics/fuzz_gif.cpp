// Feeds arbitrary bytes to the GIF reader (giflib record by record, with
// our placement of the first image on the logical screen).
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
        TGIFImage gif;
        gif.LoadFromData(file);
    } catch (const EGraphicsError&) {
    }
    return 0;
}
