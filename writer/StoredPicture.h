// A picture of the image list as the writer takes it: not its pixels but
// what it needs to decode them again, the bytes of its file (or only the
// file's name, read when the picture is decoded). Two hundred camera
// pictures then cost their files' size, not ten gigabytes of pixels.
#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>

#include "Graphics.h"
#include "PictureFormats.h"

class TPictureDecoder;

class TStoredPicture {
public:
    // The reader of the picture: one of the table's movie picture kinds
    // (never Icon or Metafile).
    using Kind = TPictureKind;

    // The reader the table of picture formats gives a file's extension, in
    // any letter case; none for an extension outside the table and for
    // icons and metafiles (which the list reads as Windows bitmaps once
    // the preview's picture class has opened them).
    static std::optional<Kind> KindOf(const QString& path);

    // Keeps the bytes of a file of that kind, whose decoded picture has
    // that size.
    TStoredPicture(Kind kind, QByteArray bytes, int width, int height);
    // A picture read from its file each time it is decoded; its size is
    // known once it has been decoded.
    TStoredPicture(Kind kind, QString fileName);

    // Reads the file once, keeps its bytes and decodes them to check them
    // (with the decoder given, if any): raises the reader's error for a
    // file that cannot be opened or is no picture of its kind. The decoded
    // picture goes to *decoded if given.
    static std::shared_ptr<const TStoredPicture> Load(Kind kind, const QString& path, TBitmap* decoded = nullptr,
                                                      TPictureDecoder* decoder = nullptr);

    Kind PictureKind() const { return kind_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    const QString& FileName() const { return fileName_; }
    // The file's bytes (empty for a picture read from its file).
    const QByteArray& Bytes() const { return bytes_; }

    // The picture at full size and upright, as the kind's reader gives it
    // (a GIF's first image on its logical screen; transparent pixels over
    // black). Safe on any thread.
    TBitmap Decode() const;

private:
    Kind kind_;
    QByteArray bytes_;
    QString fileName_;
    int width_ = 0;
    int height_ = 0;
};

// Decodes stored pictures one after the other. A JPEG picture is decoded
// into the memory of the previous one when it has the same size and the
// bitmap returned for that one has been let go: a slideshow of camera
// pictures then maps fresh memory once, not for every picture.
class TPictureDecoder {
public:
    // With `fit` set, a picture much larger than it may come out reduced
    // (JPEG by 2, 4 or 8; see DecodePicture for the others), never below
    // `fit` on either side: for a picture that will be shrunk to that size
    // anyway. Transparent pixels are drawn over `background`.
    TBitmap Decode(const TStoredPicture& picture, QSize fit = {}, TColor background = clBlack);
    // Whether the last picture decoded was damaged but read all the same:
    // a JPEG file whose missing or broken part libjpeg filled in.
    bool Damaged() const { return damaged_; }

private:
    TJPEGImage jpeg_;
    bool damaged_ = false;
};
