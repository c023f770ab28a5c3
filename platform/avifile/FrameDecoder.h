// Turns stored video samples (device-independent bitmaps, plain or RLE
// compressed) into packed DIBs that DrawDib and the bitmap classes can show.
//
// What comes out, by input:
//   1, 4, 8 bits BI_RGB     the same depth, palettised; the colour table has
//                           all 2, 16 or 256 entries (entries that the stream
//                           format does not give are black), so every pixel
//                           value has a colour
//   BI_RLE8 / BI_RLE4       expanded to 8 / 4 bits BI_RGB, table as above;
//                           pixels the sample skips are colour 0
//   16 bits BI_RGB (555)    24 bits; 5-bit channels widened by repeating
//   16 bits BI_BITFIELDS    their top bits (0x1F -> 0xFF)
//   24 bits BI_RGB          24 bits, unchanged
//   32 bits BI_RGB          32 bits, unchanged (the fourth byte is not alpha)
//   32 bits BI_BITFIELDS    32 bits BI_RGB (blue, green, red, 0)
// The output header is 40 bytes with biCompression BI_RGB, a positive
// biHeight (rows bottom-up whatever the input's order), rows padded to
// 4 bytes, biSizeImage set and biClrUsed stating the table size (0 for 24
// and 32 bits). Frames wider or taller than 32768 pixels or whose pixels
// would take more than 256 MiB are refused.
//
// Thread-safe: the functions keep no state of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace avifile {

// Decodes one stored video sample. `format` is the stream's strf bytes (a BITMAPINFOHEADER,
// then its colour table), `data` the sample bytes. On success fills `out` with a packed DIB
// (BITMAPINFOHEADER with biClrUsed stated, biClrUsed RGBQUADs, pixel rows) and returns true;
// false for anything it cannot decode (compressed codecs, truncated data, nonsense sizes).
// On failure `out` is left empty.
bool DecodeFrame(const std::uint8_t* format, std::size_t formatSize,
                 const std::uint8_t* data, std::size_t dataSize, std::vector<std::uint8_t>& out);

// Like DecodeFrame, for movies whose RLE samples are delta frames: an RLE sample
// is drawn over the pixels that `frame` already holds (the previous frame as
// DecodeFrame or this function decoded it for the same format), so that the
// pixels it skips keep their previous colour. When `frame` holds no frame of
// the same size and depth, the sample is drawn over a blank (colour 0) frame.
// Other kinds of sample replace the frame entirely. On failure `frame` is left
// empty, as with DecodeFrame.
bool DecodeFrameOver(const std::uint8_t* format, std::size_t formatSize,
                     const std::uint8_t* data, std::size_t dataSize,
                     std::vector<std::uint8_t>& frame);

}  // namespace avifile
