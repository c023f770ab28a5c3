// The graphics layer the program's windows and the movie writer draw with:
// bitmaps over QImage with their canvas, the picture that picks an image
// class by file extension, the BMP, JPEG (libjpeg-turbo) and GIF (giflib)
// image classes, and the few GDI calls the writer's frame conversion makes
// (object query, memory device context, DIB copy at 1, 4, 8, 24 or 32 bits).
//
// Everything here runs on the user-interface thread, except the fixed
// palettes and the colour lookup behind GetDIBits, which any thread may use.
//
// Errors are exceptions derived from std::runtime_error whose what() is the
// exact message in UTF-8.
#pragma once

#include <QImage>
#include <QRect>
#include <QRectF>
#include <QString>
#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>

#include "WinTypes.h"

// A colour as the platform stores it: 0x00BBGGRR (red in the lowest byte).
using TColor = std::uint32_t;
constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;
// What TCanvas::Pixel reads outside the canvas or on a bitmap without pixels.
constexpr TColor CLR_INVALID = 0xFFFFFFFF;

constexpr TColor RGBToColor(int r, int g, int b)
{
    return TColor(r & 0xFF) | (TColor(g & 0xFF) << 8) | (TColor(b & 0xFF) << 16);
}

// The colour as an opaque Qt pixel (0xFFRRGGBB).
constexpr QRgb ColorToRgb(TColor c)
{
    return qRgb(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

// ---------------------------------------------------------------------------
// Errors

// A graphics error; the message is the exact text shown to the user.
class EGraphicsError : public std::runtime_error {
public:
    explicit EGraphicsError(const QString& message);
    QString Message() const { return QString::fromUtf8(what()); }
};

// "Image bitmap incorrecte" (unreadable BMP) and
// "Extension de fichier graphique inconnue (.%s)" (unknown picture kind).
class EInvalidGraphic : public EGraphicsError {
public:
    using EGraphicsError::EGraphicsError;
};

// "Impossible d'ouvrir le fichier %s": a file to read cannot be opened.
class EFOpenError : public EGraphicsError {
public:
    using EGraphicsError::EGraphicsError;
};

// "Impossible de créer le fichier %s": a file to write cannot be created
// or written.
class EFCreateError : public EGraphicsError {
public:
    using EGraphicsError::EGraphicsError;
};

// A JPEG file libjpeg cannot decode: "Erreur JPEG : <libjpeg's reason>".
class EJPEG : public EGraphicsError {
public:
    using EGraphicsError::EGraphicsError;
};

// A GIF file giflib cannot decode: "GIF error: <reason>".
class EGIFError : public EGraphicsError {
public:
    using EGraphicsError::EGraphicsError;
};

// A picture too large to hold (see MaxImagePixels):
// "Ressources système insuffisantes".
class EOutOfResources : public EGraphicsError {
public:
    using EGraphicsError::EGraphicsError;
};

// The largest picture (width x height) any reader or SetWidth/SetHeight
// accepts; files that say more are refused before anything is allocated.
// 64 Mi pixels by default (256 MiB as 32-bit pixels). Fuzzers lower it.
std::int64_t MaxImagePixels();
void SetMaxImagePixels(std::int64_t pixels);  // <= 0 restores the default

// ---------------------------------------------------------------------------
// Graphics

class TCanvas;
class TBitmap;

// The base of every picture kind.
class TGraphic {
public:
    virtual ~TGraphic();
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    virtual bool Empty() const;  // true when Width() or Height() is 0
    virtual void LoadFromFile(const QString& path) = 0;
    virtual void SaveToFile(const QString& path) const = 0;
    // What drawing the graphic shows, as Format_RGB32 or
    // Format_ARGB32_Premultiplied (icons); a null image when empty.
    virtual QImage ToImage() const = 0;
};

// The pixel format of a bitmap and of the writer's frames (pfDevice = 0 ...
// pfCustom = 8, the ordinals SelectPixelFormat takes). A bitmap's pixels
// are always held at 32 bits; the format says how SaveToFile stores them
// and how GetObject describes the bitmap. The writer converts its frames
// at pf1bit, pf4bit, pf8bit and pf24bit only.
enum TPixelFormat {
    pfDevice = 0,  // a device bitmap of the display's depth (32 bits)
    pf1bit,
    pf4bit,
    pf8bit,
    pf15bit,
    pf16bit,
    pf24bit,
    pf32bit,
    pfCustom,
};

class TBrush {
public:
    TColor Color() const { return color_; }
    void SetColor(TColor c) { color_ = c; }
    int Style() const { return style_; }
    void SetStyle(int s) { style_ = s; }

private:
    TColor color_ = clWhite;
    int style_ = 0;
};
constexpr int bsSolid = 0;
constexpr int bsClear = 1;

// Opaque handles of the GDI stand-ins. A bitmap's handle is the bitmap
// itself; it is valid while the bitmap lives and has pixels.
using HBITMAP = const TBitmap*;
struct GraphicsDeviceContext;
using HDC = GraphicsDeviceContext*;

// Drawing on a bitmap. Owned by its bitmap; valid for the bitmap's life.
// Every drawing call on a bitmap without pixels does nothing.
class TCanvas {
public:
    explicit TCanvas(TBitmap* owner);
    TCanvas(const TCanvas&) = delete;
    TCanvas& operator=(const TCanvas&) = delete;

    TBrush& Brush() { return brush_; }
    const TBrush& Brush() const { return brush_; }

    // Fills the rectangle (clipped to the canvas) with the brush colour;
    // nothing with the style bsClear. The colour's top byte is ignored.
    void FillRect(const QRect& rect);
    // Draws the graphic at its natural size with its top-left corner at
    // (x, y), clipped to the canvas. Opaque pictures are copied row by row.
    void Draw(int x, int y, const TGraphic& graphic);
    // Draws the graphic scaled into dest (smooth filtering); a dest of the
    // graphic's own size is a plain copy.
    void StretchDraw(const QRect& dest, const TGraphic& graphic);
    // The same for the part of the graphic inside `part` (clipped to the
    // graphic): a cropped picture is shrunk from its own pixels, without a
    // copy of the part and with the same area averaging.
    void StretchDraw(const QRect& dest, const TGraphic& graphic, const QRect& part);
    // 0x00BBGGRR; CLR_INVALID outside the canvas. Writes outside are ignored.
    TColor Pixel(int x, int y) const;
    void SetPixel(int x, int y, TColor color);
    // Copies rectangle src of source onto rectangle dest of the canvas:
    // pixel for pixel when the sizes agree, scaled otherwise. Parts outside
    // either image are left out.
    void CopyRect(const QRect& dest, const QImage& source, const QRect& src);

    int Width() const;
    int Height() const;

private:
    TBitmap* owner_;
    TBrush brush_;
};

// Draws the part `view` of source (in source pixels, in floating point, so
// that it may start and end between pixels) into the rectangle dest of the
// target: along each side, area averaging where the view is shrunk (each
// target pixel the mean of the part of the picture it covers, as
// StretchDraw's shrink) and bilinear interpolation where it is enlarged.
// A view moved by a quarter pixel moves the result by a quarter pixel, so
// that a slow pan or zoom moves smoothly instead of in whole-pixel steps.
// Parts of dest outside the target are left out (the mapping stays that of
// the whole dest); parts of the view outside the picture repeat its edge.
// The target's and source's pixels are Format_RGB32; nothing is drawn for
// an empty dest, view or source.
void DrawView(TBitmap& target, const QRect& dest, const TBitmap& source, const QRectF& view);

// Sets target to the blend of a and b (the same size, which target takes):
// each channel a + (b - a) x part / whole, rounded to the nearest level
// (halves up), 0 <= part <= whole, whole > 0. A cross-fade's frame shows
// part / whole of the incoming picture. Raises EGraphicsError for sizes
// that differ or a bad fraction.
void BlendBitmaps(TBitmap& target, const TBitmap& a, const TBitmap& b, int part, int whole);

// A picture held as 32-bit pixels in an implicitly shared QImage
// (Format_RGB32). Copies (and Assign from a bitmap) share the pixel data
// until one of them is drawn on.
class TBitmap : public TGraphic {
public:
    TBitmap();
    TBitmap(const TBitmap& other);             // shares the pixels
    TBitmap& operator=(const TBitmap& other);  // shares the pixels
    ~TBitmap() override;

    int Width() const override { return width_; }
    int Height() const override { return height_; }
    // Sides are kept even while the other one is 0; pixels exist only when
    // both are positive (a side of 0 or less leaves the bitmap without
    // pixels: Empty() true, Handle() null). Resizing keeps the pixels that
    // stay inside and paints new ones white. A size above MaxImagePixels
    // raises EOutOfResources and changes nothing.
    void SetWidth(int width);
    void SetHeight(int height);
    void SetSize(int width, int height);

    TCanvas* Canvas() { return canvas_.get(); }
    const TCanvas* Canvas() const { return canvas_.get(); }  // for Pixel

    // A TBitmap source shares its pixels and pixel format; any other
    // graphic gives its picture (ToImage) as 32-bit pixels.
    void Assign(const TGraphic& source);

    // Reads a BMP file (see the BMP reader below); any bad or truncated
    // file raises EInvalidGraphic "Image bitmap incorrecte", a file that
    // cannot be opened EFOpenError. On failure the bitmap is unchanged.
    void LoadFromFile(const QString& path) override;
    void LoadFromData(const QByteArray& data);  // the bytes of a BMP file, as above
    // Writes a BMP file at the bitmap's pixel format: pfDevice, pf32bit
    // and pfCustom as 32 bits, pf24bit as 24, pf16bit as 16 (5-6-5
    // bit fields), pf15bit as 16 (5-5-5), pf1bit/4bit/8bit indexed with
    // the fixed palettes (FixedPalette). Always bottom-up with a 40-byte
    // header; 32-bit pixels carry 0 in their fourth byte, as Windows
    // writes them. A bitmap without pixels gives a header of a 0 x 0
    // picture. EFCreateError when the file cannot be written.
    void SaveToFile(const QString& path) const override;

    QImage ToImage() const override { return image_; }
    const QImage& Image() const { return image_; }
    // The pixels for drawing with QPainter. Keep them Format_RGB32 and of
    // the bitmap's size; a caller that changes either must call
    // SetImage instead.
    QImage& Image() { return image_; }
    // Takes a picture (converted to Format_RGB32) and its size.
    void SetImage(const QImage& image);

    HBITMAP Handle() const { return image_.isNull() ? nullptr : this; }

    TPixelFormat PixelFormat() const { return pixelFormat_; }
    void SetPixelFormat(TPixelFormat format) { pixelFormat_ = format; }

private:
    void Resize(int width, int height);

    int width_ = 0;
    int height_ = 0;
    QImage image_;
    TPixelFormat pixelFormat_ = pfDevice;
    std::unique_ptr<TCanvas> canvas_;
};

// A JPEG picture (libjpeg-turbo). The decoded picture is held as 32-bit
// pixels; the settings below apply to the next load or save.
class TJPEGImage : public TGraphic {
public:
    int CompressionQuality = 90;     // 1..100, used by SaveToFile
    bool Grayscale = false;          // decode and encode in shades of grey
    bool ProgressiveEncoding = false;
    // When both sides are set, the next load decodes at the smallest of
    // 1/1, 1/2, 1/4 and 1/8 of the file's size whose sides are still at
    // least these: libjpeg scales in the DCT, which costs far less time
    // and memory than decoding at full size and shrinking afterwards.
    QSize MinimumSize;

    int Width() const override { return image_.width(); }
    int Height() const override { return image_.height(); }
    // The upright size of the picture in the file last loaded, before any
    // reduction by MinimumSize.
    QSize SourceSize() const { return sourceSize_; }
    // Full size, default decoding, turned upright by the file's EXIF
    // orientation (after any reduction); greyscale, YCbCr, RGB and CMYK/YCCK
    // files. A file libjpeg cannot decode raises EJPEG with its reason;
    // a truncated file keeps what was decoded (libjpeg fills the rest grey).
    // Decodes into the memory of the picture held when the new one has the
    // same size and no copy shares it (a failed load then leaves none).
    void LoadFromFile(const QString& path) override;
    void LoadFromData(const QByteArray& data);
    // The corrupt-data warnings libjpeg gave for the last load (a truncated
    // file, a damaged scan); 0 for a sound file.
    long Warnings() const { return warnings_; }
    // Baseline (or progressive) JFIF at CompressionQuality, 4:2:0 colour.
    // EFCreateError when the file cannot be written; EJPEG when empty.
    void SaveToFile(const QString& path) const override;
    QByteArray SaveToData() const;
    void Assign(const TGraphic& source);  // takes the source's picture
    QImage ToImage() const override { return image_; }

private:
    QImage image_;
    long warnings_ = 0;
    QSize sourceSize_;
};

// A GIF picture (giflib). Only the first image of a file is kept, drawn
// on a canvas of the logical screen size.
class TGIFImage : public TGraphic {
public:
    int Width() const override { return width_; }
    int Height() const override { return height_; }
    // Sides are kept even while the other is 0, as for TBitmap; resizing
    // keeps the pixels inside and paints new ones black.
    void SetWidth(int width);
    void SetHeight(int height);
    // The first image at its offset on the logical screen (enlarged when
    // the image sticks out of it); interlaced rows put in place; local or
    // global colour map. Pixels the image does not cover, and transparent
    // ones, take the screen's background colour when the global colour map
    // has that entry, black otherwise. A file giflib cannot read, or one
    // without any image, raises EGIFError.
    void LoadFromFile(const QString& path) override;
    void LoadFromData(const QByteArray& data);
    // One image (GIF87a), colours reduced by nearest colour, without
    // dithering, to the 216-colour palette of GifPalette(); the colour map
    // has 256 entries, the last 40 black and unused. With adaptive colours
    // instead, the colour map is made for the picture (up to 256 colours:
    // median cut refined by k-means, a picture of fewer colours keeps its
    // own) and the pixels are mapped to it with Floyd-Steinberg dithering.
    void SaveToFile(const QString& path) const override;
    void SetAdaptiveColours(bool adaptive) { adaptive_ = adaptive; }
    QByteArray SaveToData() const;
    void Assign(const TGraphic& source);
    QImage ToImage() const override { return image_; }

private:
    void Resize(int width, int height);
    void SetPicture(const QImage& image);

    int width_ = 0;
    int height_ = 0;
    QImage image_;
    bool adaptive_ = false;
};

// An icon (.ico) as the picture shows it (Qt's ICO reader, the largest
// image); EInvalidGraphic "Image icône incorrecte" when unreadable.
// Cannot be saved.
class TIcon : public TGraphic {
public:
    int Width() const override { return image_.width(); }
    int Height() const override { return image_.height(); }
    void LoadFromFile(const QString& path) override;
    void SaveToFile(const QString& path) const override;
    QImage ToImage() const override { return image_; }

private:
    QImage image_;
};

// A metafile (.emf, .wmf): held, never rendered; its size is 0 x 0 and it
// draws nothing. Loading only checks that the file can be opened.
class TMetafile : public TGraphic {
public:
    int Width() const override { return 0; }
    int Height() const override { return 0; }
    void LoadFromFile(const QString& path) override;
    void SaveToFile(const QString& path) const override;
    QImage ToImage() const override { return {}; }

private:
    QString path_;
};

// The bytes of a picture file, as the readers above read it: only a regular
// file, up to the size it had when opened. EFOpenError "Impossible d'ouvrir
// le fichier %s" when it cannot be opened or read; EOutOfResources above
// 512 MiB.
QByteArray ReadGraphicFile(const QString& path);

// Owns one graphic whose class is chosen by file extension.
class TPicture {
public:
    TPicture();
    ~TPicture();
    TPicture(const TPicture&) = delete;
    TPicture& operator=(const TPicture&) = delete;

    // By the extension, ignoring case, as the table of picture formats
    // (PictureFormats.h) gives it: bmp -> TBitmap; jpg, jpeg -> TJPEGImage;
    // gif -> TGIFImage; png, webp, tif, tiff, heic, heif, avif ->
    // TRasterImage; ico -> TIcon; emf, wmf -> TMetafile. Anything else
    // raises EInvalidGraphic "Extension de fichier graphique inconnue
    // (.%s)" with the extension as typed (empty for a name without one). On
    // any failure the picture keeps its old graphic.
    void LoadFromFile(const QString& path);
    void SaveToFile(const QString& path) const;  // the graphic's own saver
    TGraphic* Graphic() const { return graphic_.get(); }
    // A copy of g of the same class (bitmaps share their pixels); null
    // empties the picture.
    void Assign(const TGraphic* g);
    int Width() const { return graphic_ ? graphic_->Width() : 0; }
    int Height() const { return graphic_ ? graphic_->Height() : 0; }

private:
    std::unique_ptr<TGraphic> graphic_;
};

// ---------------------------------------------------------------------------
// Fixed palettes and colour reduction
//
// Frames at 1, 4 and 8 bits all index the same table per depth:
//   1 bit:  0 black, 1 white.
//   4 bits: the 16 standard VGA colours in the usual order: black, maroon
//           (128,0,0), green (0,128,0), olive (128,128,0), navy (0,0,128),
//           purple (128,0,128), teal (0,128,128), silver (192,192,192), grey
//           (128,128,128), red, lime, yellow, blue, fuchsia, aqua, white.
//   8 bits: entries 0..215 the 6x6x6 cube of 0, 51, 102, 153, 204, 255,
//           index 36*r + 6*g + b (r, g, b the level numbers 0..5);
//           entries 216..255 a grey ramp between the cube's greys: for
//           each gap k = 0..4 the eight values 51k + round(51j/9),
//           j = 1..8 (6, 11, 17, 23, 28, 34, 40, 45, 57, ...).
// Each colour maps to the entry at the smallest squared RGB distance, the
// lowest index on a tie. rgbReserved is 0 in every entry.
const std::array<RGBQUAD, 256>& FixedPalette(int bits);  // bits 1, 4 or 8; unused entries 0
int FixedPaletteSize(int bits);                           // 2, 16, 256 (0 otherwise)
// The index of the nearest entry for a colour (r, g, b).
int NearestPaletteIndex(int bits, int r, int g, int b);

// The GIF writer's 216-colour palette: the cube of 8-bit entries 0..215,
// 36*r + 6*g + b. Nearest colour is the nearest level per channel.
const std::array<RGBQUAD, 216>& GifPalette();

// ---------------------------------------------------------------------------
// GDI stand-ins for the writer's frame conversion

#pragma pack(push, 1)
struct BITMAP {
    LONG bmType;  // 0
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes;  // bytes per row of the bitmap's pixels, even
    WORD bmPlanes;      // 1
    WORD bmBitsPixel;
    DWORD bmBits;  // 0: the pixels are not addressable through the handle
};
static_assert(sizeof(BITMAP) == 24);

struct DIBSECTION {
    BITMAP dsBm;
    BITMAPINFOHEADER dsBmih;
    DWORD dsBitfields[3];
    DWORD dshSection;
    DWORD dsOffset;
};
static_assert(sizeof(DIBSECTION) == 84);

struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];  // the colour table runs on past the struct
};
#pragma pack(pop)

constexpr UINT DIB_RGB_COLORS = 0;

// Describes a bitmap. Null handle: 0. Null buffer: the size a full
// description needs. A bitmap of pixel format pfDevice is a device bitmap:
// fills a BITMAP (bmBitsPixel 32) and returns 24. Any other pixel format
// makes it a DIB section: with room for 84 bytes fills a DIBSECTION
// (dsBmih: biSize 40, the bitmap's width and positive height, planes 1,
// the format's bit count, BI_RGB or BI_BITFIELDS for pf16bit,
// biSizeImage) and returns 84, else the BITMAP part and 24. A buffer
// smaller than 24 bytes: 0.
int GetObject(HBITMAP h, int bufferSize, void* buffer);

// A memory device context; null asks for one compatible with the screen.
// DeleteDC returns FALSE for a handle it did not make (or already deleted).
HDC CreateCompatibleDC(HDC dc);
BOOL DeleteDC(HDC dc);

// Copies rows of a bitmap into a DIB described by info->bmiHeader:
// biSize 40, biWidth equal to the bitmap's width, |biHeight| equal to its
// height (positive: rows bottom-up; negative: top-down), biPlanes 1,
// biBitCount 1, 4, 8, 24 or 32, biCompression BI_RGB. Rows startScan ..
// startScan + scanLines - 1 of the DIB (counted from the bottom when
// bottom-up) are written to bits one after the other, each padded to a
// multiple of 4 bytes, colours reduced to the fixed palette of the depth
// (NearestPaletteIndex) at 1, 4 and 8 bits. For those depths the colour
// table (2, 16 or 256 entries) is written after the header, and biClrUsed
// and biClrImportant are set to 0. biSizeImage is set in every case.
// Returns the number of rows copied (the range is cut at the DIB's last
// row), 0 on failure: null handle or info, a header other than the above,
// startScan past the last row. Null bits: only biSizeImage is filled
// (nothing after the header is touched) and the bitmap's height is
// returned. hdc and usage (DIB_RGB_COLORS) are accepted and not used.
int GetDIBits(HDC hdc, HBITMAP h, UINT startScan, UINT scanLines, void* bits, BITMAPINFO* info,
              UINT usage);

// Bytes per row of a DIB: ((width * bits + 31) / 32) * 4; 0 when that does
// not fit in 32 bits or an argument is negative.
std::uint32_t DibRowBytes(std::int64_t width, int bits);

// ---------------------------------------------------------------------------
// The BMP codec the bitmap uses, also for other layers' tests.
//
// Reads 1/4/8/16/24/32-bit files, BI_RGB, BI_RLE8, BI_RLE4 and
// BI_BITFIELDS (also the 52/56-byte info headers, and V4/V5), top-down and
// bottom-up rows, the OS/2 core header (12 bytes, 3-byte colour entries)
// and headers of 16 or 64 bytes (OS/2 2.x, uncompressed or RLE only).
// Every size, count and offset is checked against the file; RLE pixels the
// file leaves out are black. Alpha is dropped (the result is Format_RGB32).
// Raises EInvalidGraphic "Image bitmap incorrecte" for anything unusable.
QImage DecodeBmp(const QByteArray& file);
// Encodes pixels as a BMP file at the given pixel format (see
// TBitmap::SaveToFile).
QByteArray EncodeBmp(const QImage& image, TPixelFormat format);
