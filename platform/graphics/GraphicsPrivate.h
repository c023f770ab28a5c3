// Helpers shared by the graphics layer's source files.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <cstdint>
#include <vector>

#include "Graphics.h"

namespace graphics_detail {

// The whole file; EFOpenError "Impossible d'ouvrir le fichier %s" when it
// cannot be opened or read.
QByteArray ReadWholeFile(const QString& path);
// Writes the file (replacing it); EFCreateError "Impossible de créer le
// fichier %s" when it cannot be created or written completely.
void WriteWholeFile(const QString& path, const QByteArray& data);

// Raises EOutOfResources unless 0 < width, height and width * height is
// within MaxImagePixels.
void CheckImageSize(std::int64_t width, std::int64_t height);
// A new Format_RGB32 image; EOutOfResources when it cannot be allocated.
QImage NewRgb32(int width, int height);
// The picture as Format_RGB32 (shares the data when it already is).
QImage ToRgb32(const QImage& image);
// The picture at a new size: the pixels that stay inside are kept, new ones
// take the fill colour; a null image when a side is 0.
QImage ResizedRgb32(const QImage& image, int width, int height, QRgb fill);
// A Format_RGB32 picture shrunk to width x height (neither larger than the
// picture's, neither more than kMaxShrink times smaller) by area averaging,
// as Qt's smooth scaling does but on the calling thread only;
// EOutOfResources when it cannot be allocated. Its weights have 12 bits:
// past 64 source pixels to one, their rounding would start to show.
constexpr int kMaxShrink = 64;
QImage ShrinkRgb32(const QImage& source, int width, int height);

// Maps count Format_RGB32 pixels to indices of FixedPalette(bits), bits 1,
// 4 or 8. Any thread.
void MapRowToPalette(int bits, const QRgb* pixels, int count, BYTE* indices);
// Maps a row as above and packs the indices into a DIB row at 1, 4 or 8
// bits per pixel, first pixel in the high bits. At 1 and 4 bits the packed
// bytes of dst must be zero; scratch holds count bytes. Any thread.
void PackRowToPalette(int bits, const QRgb* pixels, int count, BYTE* scratch, BYTE* dst);

// A palette of at most `colours` entries (1 .. 256) made for the picture
// (Format_RGB32): median cut over a histogram of its colours, each box cut
// where the split takes most error away, refined by a few rounds of
// k-means on the same histogram. A picture of no more colours than that
// gets exactly its own colours. Any thread.
std::vector<QRgb> MakeAdaptivePalette(const QImage& picture, int colours);
// Maps the picture (Format_RGB32) to indices of the palette with
// Floyd-Steinberg error diffusion, row after row, the serpentine way:
// index (y x width + x) of `indices`. Any thread.
void DitherToPalette(const QImage& picture, const std::vector<QRgb>& palette, std::vector<BYTE>& indices);

}  // namespace graphics_detail
