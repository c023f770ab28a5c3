// The frame getter's conversion of decoded frames to the depth its caller
// asked for. Private to the library.
#pragma once

#include "WinTypes.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace avifile {

// Converts a packed DIB (header, biClrUsed colours, rows) at 1, 4, 8, 16
// (555), 24 or 32 bits into a bottom-up packed DIB at 24 or 32 bits.
bool ConvertDib(const std::uint8_t* dib, std::size_t size, WORD bits, std::vector<std::uint8_t>& out);

}  // namespace avifile
