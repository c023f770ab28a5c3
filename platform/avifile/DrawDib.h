// DrawDib: draws a packed DIB, scaled, into a Qt paint device. The only
// part of the video library that uses Qt; it has a library target of its
// own (rw_drawdib) so that the rest reads and writes movies without Qt.
// User-interface thread only.
#pragma once

#include "WinTypes.h"

class QPaintDevice;

// DrawDibDraw's flag for smooth scaling.
constexpr UINT DDF_HALFTONE = 0x1000;

using HDRAWDIB = struct DrawDibContext*;
HDRAWDIB DrawDibOpen();
BOOL DrawDibClose(HDRAWDIB hdd);
BOOL DrawDibDraw(HDRAWDIB hdd, QPaintDevice* dc, int xDst, int yDst, int dxDst, int dyDst,
                 const BITMAPINFOHEADER* header, const void* bits, int xSrc, int ySrc,
                 int dxSrc, int dySrc, UINT flags);
