// The player's picture arithmetic, free of any control: the rectangle
// subtraction that finds what a shrinking player uncovers, and the copy
// that leaves the pixels of a key colour transparent. Pure functions of
// their arguments, on any thread.
#pragma once

#include <QColor>
#include <QImage>
#include <QRect>

// The platform's rectangle subtraction: a less b when that leaves one
// rectangle, empty when b covers a, a itself otherwise (b cuts a hole, a
// corner or nothing).
QRect SubtractRect(const QRect& a, const QRect& b);

// Copies the source rectangle of src to (dx, dy) of dst, except the pixels
// of the key colour (its alpha byte ignored), which leave dst as it was.
// Both are RGB32; whatever falls outside src or dst is left out.
void KeyColourCopy(const QImage& src, QImage& dst, const QRect& source, int dx, int dy, QRgb key);

// Fills the rectangle from (left, top) to just before (right, bottom);
// nothing when it is empty or the image is null.
void FillRectLTRB(QImage& image, int left, int top, int right, int bottom, const QColor& colour);
