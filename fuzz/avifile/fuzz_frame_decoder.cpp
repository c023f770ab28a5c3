// libFuzzer target for the DIB frame decoder: the input is split into a
// stream format and a sample and decoded (see ExerciseFrameDecoder.h for
// the layout). Every frame the decoder accepts must be a consistent packed
// DIB. Inputs that ever failed are kept in tests/platform/avifile/malformed-dib/.
#include "ExerciseFrameDecoder.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    avitest::DecodeFrameInput(data, size, [](const std::vector<std::uint8_t>& frame) {
        if (!avitest::ConsistentFrame(frame))
            __builtin_trap();
    });
    return 0;
}
