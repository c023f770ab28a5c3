// The one table of picture file formats: which extensions name a picture,
// which reader decodes it, its MIME types and its name in the Add Images
// dialog's filter. The picture class (TPicture), the image list's stored
// pictures, the window's filter, the command-line tool and the desktop
// entry all go by it.
//
// Every decoder here gives the picture upright: a picture's own
// orientation (EXIF Orientation 1-8, mirrored ones included; HEIF's
// rotation and mirroring) is applied as part of decoding. A missing or
// malformed orientation tag means the picture is upright as stored.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <vector>

#include "Graphics.h"

// The reader of a picture format.
enum class TPictureKind {
    Bitmap,    // our BMP codec
    Jpeg,      // libjpeg-turbo
    Gif,       // giflib
    Png,       // Qt
    Webp,      // Qt's image plugins
    Tiff,      // Qt's image plugins, the first page
    Heif,      // libheif: HEIC, HEIF and AVIF
    Icon,      // Qt's ICO reader; shown, never a frame of a movie by itself
    Metafile,  // held, never rendered
};

struct TPictureFormat {
    TPictureKind kind;
    // The entry in the Add Images dialog's filter; empty for the formats
    // only the preview's picture class opens (icons and metafiles).
    QString filterName;
    QStringList extensions;  // lower case, without the dot
    QStringList mimeTypes;
};

// Every format, in the order the dialog's filter lists them.
const std::vector<TPictureFormat>& PictureFormats();
// The format a file name's extension names (any letter case); null for
// any other extension.
const TPictureFormat* PictureFormatOf(const QString& path);
// True for a kind whose pictures can stand in a movie: all but icons and
// metafiles.
bool IsMoviePictureKind(TPictureKind kind);
// The Add Images dialog's filter: "Bitmap images|*.bmp|...|All Images|..."
// with every movie picture format, "All Images" last with all of them.
QString PictureDialogFilter();
// The MIME types of the movie picture formats.
QStringList PictureMimeTypes();
// EInvalidGraphic "Extension de fichier graphique inconnue (.%s)" with the
// file name's extension as typed.
[[noreturn]] void ThrowUnknownPictureExtension(const QString& path);

// Decodes the bytes of a picture of a movie picture kind, upright, as
// Format_RGB32. Transparent and translucent pixels are drawn over
// `background`. With `minimum` set (both sides), the picture may come out
// smaller than the file's, never below `minimum` on either side, where
// the format can decode at a reduced size. A picture larger than
// MaxImagePixels is refused with EOutOfResources from its header, before
// its pixels are decoded. Each reader's own errors: EInvalidGraphic
// "Image bitmap incorrecte", EJPEG, EGIFError, EInvalidGraphic
// "Image <FORMAT> incorrecte : <reason>" for the others. Any thread.
QImage DecodePicture(TPictureKind kind, const QByteArray& bytes, QSize minimum = {},
                     TColor background = clBlack);

// The EXIF Orientation (1..8) of an EXIF block: the body of a JPEG APP1
// marker starting "Exif\0\0" (libexif reads it). 1 for a block without
// the tag or one that cannot be read.
int ExifOrientation(const unsigned char* data, std::size_t size);
// The picture as shown for an EXIF orientation (1..8; any other value
// leaves it as it is). Format_RGB32 in, Format_RGB32 out.
QImage OrientedRgb32(const QImage& image, int orientation);

// A picture of one of the kinds Qt or libheif reads (PNG, WebP, TIFF,
// HEIF/AVIF), held as 32-bit pixels; see DecodePicture.
class TRasterImage : public TGraphic {
public:
    explicit TRasterImage(TPictureKind kind) : kind_(kind) {}
    TPictureKind Kind() const { return kind_; }
    QSize MinimumSize;               // as TJPEGImage's, for the next load
    TColor Background = clBlack;     // under transparent pixels, for the next load
    int Width() const override { return image_.width(); }
    int Height() const override { return image_.height(); }
    void LoadFromFile(const QString& path) override;
    void LoadFromData(const QByteArray& data);
    // Not written by this program: EFCreateError.
    void SaveToFile(const QString& path) const override;
    QImage ToImage() const override { return image_; }

private:
    TPictureKind kind_;
    QImage image_;
};
