// A picture of the image list as the writer takes it: not its pixels but
// what it needs to decode them again, the bytes of its file (or only the
// file's name, read when the picture is decoded). Two hundred camera
// pictures then cost their files' size, not ten gigabytes of pixels.
#pragma once

#include <QByteArray>
#include <QString>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "Graphics.h"

class TPictureDecoder;

class TStoredPicture {
public:
    enum class Kind { Bitmap, Jpeg, Gif };

    // The reader a file's extension picks, in any letter case: bmp, jpg and
    // jpeg, gif; none for any other extension.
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

    // The picture at full size, as the kind's reader gives it (a GIF's
    // first image on its logical screen). Safe on any thread.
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
    // With `fit` set, a JPEG picture much larger than it may come out
    // reduced by 2, 4 or 8 (never below `fit` on either side): for a
    // picture that will be shrunk to that size anyway.
    TBitmap Decode(const TStoredPicture& picture, QSize fit = {});

private:
    TJPEGImage jpeg_;
};

// Runs a decoding job for pictures 0, 1, 2, ... on worker threads, at most
// `depth` pictures ahead of the one the caller has last let go. Each place
// in that ring keeps its decoder, so a picture is decoded into the memory
// of the one that had its place before. The caller takes the pictures in
// order and gives each back before taking the next.
class TDecodeAhead {
public:
    using Job = std::function<TBitmap(std::size_t picture, TPictureDecoder& decoder)>;

    // By default a worker for each core and a place for each worker and
    // one more, so that one picture is in use while the next are decoded.
    TDecodeAhead(std::size_t count, Job job, std::size_t threads = 0, std::size_t depth = 0);
    TDecodeAhead(const TDecodeAhead&) = delete;
    TDecodeAhead& operator=(const TDecodeAhead&) = delete;
    // Stops the workers once their current job ends.
    ~TDecodeAhead();

    // Picture i: waits for its job, raises what the job raised.
    const TBitmap& Take(std::size_t i);
    // Lets picture i go; its place takes a picture further on.
    void Release(std::size_t i);

private:
    struct Place {
        TPictureDecoder* decoder;
        TBitmap bitmap;
        std::exception_ptr error;
        std::size_t ready = 0;  // 1 + the picture it holds, 0 for none
    };
    void Work();

    const std::size_t count_;
    const Job job_;
    std::vector<std::unique_ptr<TPictureDecoder>> decoders_;
    std::vector<Place> places_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t next_ = 0;      // the next picture a worker takes on
    std::size_t released_ = 0;  // pictures the caller is done with
    bool stop_ = false;
    std::vector<std::thread> workers_;  // last: they start once the members above exist
};
