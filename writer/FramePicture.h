// Writing one frame of a movie as a picture file. The extractor window's
// export and reelwright-cli's extract and frame commands all write through
// here, so a frame saved either way is the same file.
#pragma once

#include <QImage>
#include <QString>

#include "WinTypes.h"

enum class TFramePictureFormat { Bitmap, Jpeg, Gif, Png };

// The format's file extension, without the dot: "bmp", "jpg", "gif", "png".
const char* FramePictureExtension(TFramePictureFormat format);

// Writes the picture: a 24-bit BMP; a JPEG at quality 90, colour, baseline;
// a one-image GIF of the picture's size in up to 256 colours chosen for
// the picture, Floyd-Steinberg dithered; a 24-bit PNG. Raises EFCreateError ("Impossible de
// créer le fichier %s") when the file cannot be written.
void SaveFramePicture(const QImage& picture, TFramePictureFormat format, const QString& path);

// A 24-bit bottom-up DIB whose pixel bytes hold all of its rows, as the
// frame getter gives a frame: the body of a BMP file already.
bool IsWholeBottomUp24BitDib(const BITMAPINFOHEADER* dib);
// Writes such a DIB as a BMP file as it is, behind a file header and a
// 40-byte information header. Raises EFCreateError when the file cannot be
// written.
void SaveDibAsBmp(const BITMAPINFOHEADER* dib, const QString& path);
