// TGIFImage over giflib: the first image of a file, read record by record,
// and single-image files in the fixed 216-colour palette or in one made for
// the picture (Quantize.cpp).
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include <gif_lib.h>

#include "Graphics.h"
#include "GraphicsPrivate.h"

using namespace graphics_detail;

namespace {

// Turns GIF bytes into a 32-bit picture, and a picture back into a GIF of one image, with giflib
// working on memory through two callbacks. Decoding walks the records up to the first image
// descriptor, paints a canvas in the background colour and lays the decoded rows over it;
// SetPicture then stores the picture and its size together. Saving builds the colour map first,
// then turns the rows into indices and hands them to the encoder from top to bottom. Failures
// reported by giflib become EGIFError, and the smart pointers close its handles while the
// exception travels.
[[noreturn]] void ThrowGif(const QString& reason)
{
    throw EGIFError(QStringLiteral("GIF error: %1").arg(reason));
}

[[noreturn]] void ThrowGifCode(int code)
{
    // GifErrorString gives null for a code it does not know; the bare number then goes into the
    // message.
    const char* text = GifErrorString(code);
    ThrowGif(text ? QString::fromLatin1(text) : QStringLiteral("error %1").arg(code));
}

// Borrows the bytes and remembers how far giflib has read. DecodeGif declares it before the
// decoder, so it outlives the handle that points to it.
struct MemoryReader {
    const QByteArray* data;
    qsizetype pos = 0;
};

extern "C" int ReadFromMemory(GifFileType* gif, GifByteType* out, int wanted)
{
    auto* reader = static_cast<MemoryReader*>(gif->UserData);
    if (wanted <= 0)
        return 0;
    // With 10 bytes left and 256 wanted, 10 are copied and returned; at the end the result is 0.
    // giflib takes a count below what it asked for as a read failure.
    const qsizetype left = reader->data->size() - reader->pos;
    const int count = int(std::min<qsizetype>(left, wanted));
    std::memcpy(out, reader->data->constData() + reader->pos, std::size_t(count));
    reader->pos += count;
    return count;
}

extern "C" int WriteToMemory(GifFileType* gif, const GifByteType* data, int count)
{
    auto* out = static_cast<QByteArray*>(gif->UserData);
    if (count > 0)
        out->append(reinterpret_cast<const char*>(data), count);
    // The full count tells giflib that the write succeeded.
    return count;
}

// The error code is dropped because this runs from a destructor, often while another exception is
// already under way.
struct DecoderCloser {
    void operator()(GifFileType* gif) const
    {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};
// Serves the paths that leave by exception. SaveToData closes the encoder by hand when all goes
// well, because it needs the result.
struct EncoderCloser {
    void operator()(GifFileType* gif) const
    {
        int error = 0;
        EGifCloseFile(gif, &error);
    }
};
struct MapFreer {
    void operator()(ColorMapObject* map) const { GifFreeMapObject(map); }
};

// An index the map does not have gives black: in a map of 4 colours, index 7 is black. That lets
// DecodeGif fill a table for every possible pixel byte.
QRgb ColourOf(const ColorMapObject* map, int index)
{
    if (!map || !map->Colors || index < 0 || index >= map->ColorCount)
        return qRgb(0, 0, 0);
    const GifColorType& c = map->Colors[index];
    return qRgb(c.Red, c.Green, c.Blue);
}

// The row of the image that the n-th row in the file fills. Interlaced
// images come in four passes: every 8th row from 0, every 8th from 4,
// every 4th from 2, every 2nd from 1.
int InterlacedRow(int n, int height)
{
    static constexpr int start[4] = {0, 4, 2, 1};
    static constexpr int step[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
        // Counts the rows of this pass, rounding up. For height 10 the passes hold 2, 1, 2 and 5
        // rows, so n = 4 skips 2 and 1, is left as 1 in the third pass and gives 2 + 1 * 4 = 6.
        const int rows = start[pass] < height ? (height - start[pass] + step[pass] - 1) / step[pass] : 0;
        if (n < rows)
            return start[pass] + n * step[pass];
        n -= rows;
    }
    return height;  // not reached for n < height
}

QImage DecodeGif(const QByteArray& data)
{
    MemoryReader reader{&data};
    int error = 0;
    std::unique_ptr<GifFileType, DecoderCloser> gif(DGifOpen(&reader, ReadFromMemory, &error));
    if (!gif)
        ThrowGifCode(error);

    // This value is -1, which no pixel index from 0 to 255 equals, so without a control block
    // every pixel is drawn.
    int transparent = NO_TRANSPARENT_COLOR;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR)
            ThrowGifCode(gif->Error);
        if (type == TERMINATE_RECORD_TYPE)
            ThrowGif(QStringLiteral("the file holds no image"));
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR)
                ThrowGifCode(gif->Error);
            // The first byte of a block is its length and the payload starts after it; the control
            // block needs 4 bytes. When several precede the image, the last one decides.
            if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
                GraphicsControlBlock gcb;
                if (DGifExtensionToGCB(4, block + 1, &gcb) == GIF_OK)
                    transparent = gcb.TransparentColor;
            }
            // The remaining sub-blocks must be read until giflib gives null, or the next record
            // type would be taken from the middle of this extension.
            while (block) {
                if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR)
                    ThrowGifCode(gif->Error);
            }
            continue;
        }
        if (type == IMAGE_DESC_RECORD_TYPE)
            break;
        ThrowGif(QStringLiteral("unknown record type"));
    }
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR)
        ThrowGifCode(gif->Error);

    // Refers into the giflib handle, so it is valid only while gif is open.
    const GifImageDesc& desc = gif->Image;
    if (desc.Width <= 0 || desc.Height <= 0 || desc.Left < 0 || desc.Top < 0)
        ThrowGif(QStringLiteral("bad image size"));
    // The canvas is the logical screen, enlarged when the first image
    // sticks out of it (some writers leave the screen size 0).
    const std::int64_t canvasWidth = std::max<std::int64_t>(gif->SWidth, std::int64_t(desc.Left) + desc.Width);
    // A screen 100 high with an image of height 90 at top 20 gives a canvas 110 high.
    const std::int64_t canvasHeight = std::max<std::int64_t>(gif->SHeight, std::int64_t(desc.Top) + desc.Height);
    // NewRgb32 checks the size against the pixel limit before it allocates, and leaves the pixels
    // unset, hence the fill that follows.
    QImage image = NewRgb32(int(canvasWidth), int(canvasHeight));
    const QRgb background = gif->SColorMap ? ColourOf(gif->SColorMap, gif->SBackGroundColor)
                                           : qRgb(0, 0, 0);
    image.fill(background);

    // The image's own map goes before the global one.
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    // Without any colour map the indices are shades of grey.
    std::array<QRgb, 256> colours;
    // All 256 entries are set, so whatever byte the decoder delivers can index the table without a
    // further check.
    for (int i = 0; i < 256; ++i)
        colours[std::size_t(i)] = map ? ColourOf(map, i) : qRgb(i, i, i);

    std::vector<GifPixelType> line(std::size_t(desc.Width));
    for (int n = 0; n < desc.Height; ++n) {
        if (DGifGetLine(gif.get(), line.data(), desc.Width) == GIF_ERROR) {
            // Damaged or cut-off image data: keep the rows decoded so far,
            // as viewers do, unless not one row came through.
            if (n == 0)
                ThrowGifCode(gif->Error);
            break;
        }
        const int row = desc.Interlace ? InterlacedRow(n, desc.Height) : n;
        if (row >= desc.Height)
            continue;
        // The canvas reaches at least to Left + Width and Top + Height, so the whole row fits from
        // this offset on.
        auto* dst = reinterpret_cast<QRgb*>(image.scanLine(desc.Top + row)) + desc.Left;
        for (int x = 0; x < desc.Width; ++x) {
            const int index = line[std::size_t(x)];
            // A transparent pixel is skipped and keeps the background painted earlier.
            if (index != transparent)
                dst[x] = colours[std::size_t(index)];
        }
    }
    return image;
}

}  // namespace

// ---------------------------------------------------------------------------

void TGIFImage::Resize(int width, int height)
{
    width = std::max(width, 0);
    height = std::max(height, 0);
    if (width == width_ && height == height_)
        return;
    // May throw for a size over the limit, so the sides are stored only afterwards. With one side
    // 0 it gives a null image: SetWidth(100) on an empty picture only records 100, and
    // SetHeight(50) then creates 100 x 50 black pixels.
    image_ = ResizedRgb32(image_, width, height, qRgb(0, 0, 0));
    width_ = width;
    height_ = height;
}

void TGIFImage::SetWidth(int width) { Resize(width, height_); }
void TGIFImage::SetHeight(int height) { Resize(width_, height); }

// The conversion comes first, so if it throws the old picture and sides remain. A null image sets
// both sides to 0.
void TGIFImage::SetPicture(const QImage& image)
{
    image_ = ToRgb32(image);
    width_ = image_.width();
    height_ = image_.height();
}

void TGIFImage::LoadFromFile(const QString& path)
{
    LoadFromData(ReadWholeFile(path));
}

void TGIFImage::LoadFromData(const QByteArray& data)
{
    // Decoding finishes before anything is stored; a bad file leaves the present picture as it
    // was.
    SetPicture(DecodeGif(data));
}

void TGIFImage::Assign(const TGraphic& source)
{
    if (&source == this)
        return;
    SetPicture(source.ToImage());
}

QByteArray TGIFImage::SaveToData() const
{
    if (image_.isNull())
        ThrowGif(QStringLiteral("the picture is empty"));
    // GIF stores the sides in 16 bits.
    if (image_.width() > 65535 || image_.height() > 65535)
        ThrowGif(QStringLiteral("the picture is too large for GIF (more than 65535 pixels a side)"));
    const QImage image = ToRgb32(image_);

    // Zeroed, so entries that neither palette fills are black.
    GifColorType colours[256] = {};
    std::vector<QRgb> adaptive;
    std::vector<GifPixelType> dithered;
    if (adaptive_) {
        adaptive = MakeAdaptivePalette(image, 256);
        for (std::size_t i = 0; i < adaptive.size(); ++i)
            colours[i] = GifColorType{GifByteType(qRed(adaptive[i])), GifByteType(qGreen(adaptive[i])),
                                      GifByteType(qBlue(adaptive[i]))};
        // Fills dithered with one index per pixel, row after row without padding, which is how the
        // row loop below addresses it.
        DitherToPalette(image, adaptive, dithered);
    } else {
        const auto& palette = GifPalette();
        for (std::size_t i = 0; i < palette.size(); ++i)
            colours[i] = GifColorType{palette[i].rgbRed, palette[i].rgbGreen, palette[i].rgbBlue};
    }
    // giflib accepts only a power of two as the count, so the 216 colours also go out as a map of
    // 256.
    std::unique_ptr<ColorMapObject, MapFreer> map(GifMakeMapObject(256, colours));
    if (!map)
        throw EOutOfResources(QStringLiteral("Ressources système insuffisantes"));

    QByteArray out;
    int error = 0;
    // The encoder appends to out even while closing, so out is declared first and outlives it.
    std::unique_ptr<GifFileType, EncoderCloser> gif(EGifOpen(&out, WriteToMemory, &error));
    if (!gif)
        ThrowGifCode(error);
    // Selects GIF87a. It has to come before the screen descriptor, because that call writes the
    // file's signature.
    EGifSetGifVersion(gif.get(), false);
    // The null map makes the image use the global map given with the screen.
    if (EGifPutScreenDesc(gif.get(), image.width(), image.height(), 8, 0, map.get()) == GIF_ERROR ||
        EGifPutImageDesc(gif.get(), 0, 0, image.width(), image.height(), false, nullptr) == GIF_ERROR)
        ThrowGifCode(gif->Error);
    std::vector<GifPixelType> line(std::size_t(image.width()));
    for (int y = 0; y < image.height(); ++y) {
        GifPixelType* indices = line.data();
        if (adaptive_) {
            indices = dithered.data() + std::size_t(y) * std::size_t(image.width());
        } else {
            // Nearest colour of the cube: each channel to its nearest level
            // (levels 51 apart, so the per-channel choice is the overall
            // nearest).
            const auto* src = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                const QRgb p = src[x];
                // Adding 25 rounds to the nearest level: 76 gives 101 / 51 = 1 (level 51), 77
                // gives 102 / 51 = 2 (level 102), and 255 gives 5.
                const int r = (qRed(p) + 25) / 51, g = (qGreen(p) + 25) / 51, b = (qBlue(p) + 25) / 51;
                // The largest index is 36 * 5 + 6 * 5 + 5 = 215, the cube's last entry.
                line[std::size_t(x)] = GifPixelType(36 * r + 6 * g + b);
            }
        }
        if (EGifPutLine(gif.get(), indices, image.width()) == GIF_ERROR)
            ThrowGifCode(gif->Error);
    }
    // Closing writes the trailer and can fail, so its result is checked here. The pointer is
    // released first, or the deleter would close the handle a second time.
    GifFileType* raw = gif.release();
    if (EGifCloseFile(raw, &error) == GIF_ERROR)
        ThrowGifCode(error);
    return out;
}

void TGIFImage::SaveToFile(const QString& path) const
{
    // The picture is encoded before the file is opened, so an encoding error does not touch an
    // existing file.
    WriteWholeFile(path, SaveToData());
}
