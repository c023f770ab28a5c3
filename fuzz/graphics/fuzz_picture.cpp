// Feeds arbitrary bytes to the PNG, WebP, TIFF and HEIF readers (Qt,
// libheif) through DecodePicture, as ExerciseReaders.h describes (shared
// with the test that replays the inputs kept in
// tests/platform/graphics/malformed/).
#include <cstddef>
#include <cstdint>

#include "ExerciseReaders.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SetMaxImagePixels(graphicstest::kFuzzMaxImagePixels);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    graphicstest::ExercisePicture(
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size)));
    return 0;
}
