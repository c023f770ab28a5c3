// A picture of the image list as the writer takes it: not its pixels nor
// its file's bytes but its file's name, read again each time it is
// decoded. A picture added to the list also keeps what the list needs to
// show and check it without the file: its size, a small preview, and the
// file's size and modification time when it was added. Five thousand
// camera photos then cost a few tens of kilobytes each.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <cstdint>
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

    // The largest preview kept: a picture larger than this on either side
    // is kept shrunk to fit in it, keeping its shape.
    static constexpr QSize kPreviewSize{320, 240};

    // The reader the table of picture formats gives a file's extension, in
    // any letter case; none for an extension outside the table and for
    // icons and metafiles (which the list reads as Windows bitmaps once
    // the preview's picture class has opened them).
    static std::optional<Kind> KindOf(const QString& path);

    // A picture read from its file each time it is decoded; its size is
    // known once it has been decoded. It has no preview and no record of
    // its file to check.
    TStoredPicture(Kind kind, QString fileName);

    // Reads and decodes the file once to check it (with the decoder given,
    // if any), keeping its size, its preview and its file's size and
    // modification time: raises the reader's error for a file that cannot
    // be opened or is no picture of its kind. A JPEG picture is decoded
    // only as large as its preview needs.
    static std::shared_ptr<const TStoredPicture> Load(Kind kind, const QString& path,
                                                      TPictureDecoder* decoder = nullptr);

    Kind PictureKind() const { return kind_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    const QString& FileName() const { return fileName_; }

    // The preview: the picture itself when it fits in kPreviewSize, else
    // the picture shrunk into it (empty for a picture not loaded by Load).
    TBitmap Preview() const;

    // Raises, naming the file, when the file is no longer the one loaded:
    // its size or modification time differ ("NAME changed after it was
    // added: add it again"), or it cannot be found any more ("NAME was
    // moved or deleted after it was added: add it again"). Nothing for a
    // picture not loaded by Load.
    void CheckUnchanged() const;

    // The picture at full size and upright, as the kind's reader gives it
    // (a GIF's first image on its logical screen; transparent pixels over
    // black). Safe on any thread.
    TBitmap Decode() const;

private:
    // The file's state when it was loaded: size and modification time to
    // the nanosecond.
    struct Stamp {
        std::int64_t size = -1;
        std::int64_t mtimeSeconds = 0;
        std::int64_t mtimeNanoseconds = 0;
        bool operator==(const Stamp&) const = default;
    };
    // The file's state now; none when it cannot be found.
    static std::optional<Stamp> StampOf(const QString& path);

    Kind kind_;
    QString fileName_;
    int width_ = 0;
    int height_ = 0;
    std::optional<Stamp> stamp_;
    // The preview: pixels when it is the picture itself, else JPEG bytes.
    QImage previewPixels_;
    QByteArray previewJpeg_;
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
    // anyway. Transparent pixels are drawn over `background`. *fullSize,
    // if given, gets the upright picture's size: a JPEG's before any
    // reduction, for the others the size decoded.
    TBitmap Decode(const TStoredPicture& picture, QSize fit = {}, TColor background = clBlack,
                   QSize* fullSize = nullptr);
    // Whether the last picture decoded was damaged but read all the same:
    // a JPEG file whose missing or broken part libjpeg filled in.
    bool Damaged() const { return damaged_; }

private:
    TJPEGImage jpeg_;
    bool damaged_ = false;
};
