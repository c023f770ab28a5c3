// The EXIF orientation tag (libexif) and the turn or mirror it asks for.
#include <libexif/exif-data.h>

#include <cstring>

#include "GraphicsPrivate.h"
#include "PictureFormats.h"

using namespace graphics_detail;

int ExifOrientation(const unsigned char* data, std::size_t size)
{
    // libexif reads an EXIF block whose byte counts and offsets disagree
    // with its size by leaving out what it cannot reach; a block it cannot
    // read at all gives no data.
    static const unsigned char kHeader[] = {'E', 'x', 'i', 'f', 0, 0};
    if (!data || size < sizeof kHeader || size > 0xFFFF || std::memcmp(data, kHeader, sizeof kHeader) != 0)
        return 1;
    ExifData* exif = exif_data_new();
    if (!exif)
        return 1;
    // Read as written: no fixing up of entries, no maker notes.
    exif_data_unset_option(exif, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_unset_option(exif, EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS);
    exif_data_set_option(exif, EXIF_DATA_OPTION_DONT_CHANGE_MAKER_NOTE);
    exif_data_load_data(exif, data, static_cast<unsigned int>(size));
    int orientation = 1;
    if (ExifContent* ifd0 = exif->ifd[EXIF_IFD_0]) {
        const ExifEntry* entry = exif_content_get_entry(ifd0, EXIF_TAG_ORIENTATION);
        if (entry && entry->format == EXIF_FORMAT_SHORT && entry->components >= 1 && entry->data &&
            entry->size >= 2) {
            const int value = exif_get_short(entry->data, exif_data_get_byte_order(exif));
            if (value >= 1 && value <= 8)
                orientation = value;
        }
    }
    exif_data_unref(exif);
    return orientation;
}

QImage OrientedRgb32(const QImage& image, int orientation)
{
    if (orientation < 2 || orientation > 8 || image.isNull())
        return image;
    const QImage source = ToRgb32(image);
    const int w = source.width();
    const int h = source.height();
    const bool swapped = orientation >= 5;
    QImage out = NewRgb32(swapped ? h : w, swapped ? w : h);
    const auto* src = reinterpret_cast<const QRgb*>(source.constBits());
    const std::size_t stride = std::size_t(source.bytesPerLine()) / 4;
    // For each pixel of the upright picture, the stored pixel it shows.
    for (int y = 0; y < out.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            int sx = x, sy = y;
            switch (orientation) {
            case 2: sx = w - 1 - x; break;                     // mirrored left to right
            case 3: sx = w - 1 - x; sy = h - 1 - y; break;     // turned half round
            case 4: sy = h - 1 - y; break;                     // mirrored top to bottom
            case 5: sx = y; sy = x; break;                     // mirrored along the diagonal
            case 6: sx = y; sy = h - 1 - x; break;             // to be turned clockwise
            case 7: sx = w - 1 - y; sy = h - 1 - x; break;     // along the other diagonal
            case 8: sx = w - 1 - y; sy = x; break;             // to be turned anticlockwise
            default: break;
            }
            row[x] = src[std::size_t(sy) * stride + std::size_t(sx)];
        }
    }
    return out;
}
