// Times the stages of building a movie from JPEG images, as the writer runs
// them: decoding each image once, rendering every frame onto the work
// canvas, converting it to a 24-bit DIB, writing the converted frames into a
// temporary movie, saving that into the destination (and deleting it), and
// then the whole WriteAVI, which overlaps rendering and converting with the
// writes.
//   bench_writer OUT.avi REPEATS IMAGE...
#include <QElapsedTimer>
#include <QFile>
#include <cstdio>
#include <memory>
#include <vector>

#include "AviWriterComp.h"

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: bench_writer OUT.avi REPEATS IMAGE...\n");
        return 2;
    }
    const int repeats = std::atoi(argv[2]);
    QElapsedTimer t;

    t.start();
    std::vector<std::unique_ptr<TBitmap>> images;
    for (int i = 3; i < argc; ++i) {
        TJPEGImage jpeg;
        jpeg.LoadFromFile(QFile::decodeName(argv[i]));
        images.push_back(std::make_unique<TBitmap>());
        images.back()->Assign(jpeg);
    }
    const double decode = t.nsecsElapsed() / 1e9;

    const int w = images.front()->Width(), h = images.front()->Height();
    TBitmap canvas;
    canvas.SetHeight(h);
    canvas.SetWidth(w);
    t.restart();
    for (auto& image : images)
        for (int k = 0; k < repeats; ++k)
            RenderFrame(canvas, *image, TPlacement::Stretch);
    const double render = t.nsecsElapsed() / 1e9;

    int headerSize = 0, imageSize = 0;
    QueryFrameSizes(canvas, headerSize, imageSize, pf24bit);
    std::vector<std::uint8_t> header(static_cast<std::size_t>(headerSize));
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(imageSize));
    t.restart();
    for (std::size_t f = 0; f < images.size() * std::size_t(repeats); ++f)
        FetchFrameBits(canvas, header.data(), pixels.data(), pf24bit);
    const double convert = t.nsecsElapsed() / 1e9;

    // The library's part alone: one converted frame per image, written
    // REPEATS times each, then saved as the writer saves.
    std::vector<std::vector<std::uint8_t>> frames;
    for (auto& image : images) {
        RenderFrame(canvas, *image, TPlacement::Stretch);
        frames.emplace_back(static_cast<std::size_t>(imageSize));
        FetchFrameBits(canvas, header.data(), frames.back().data(), pf24bit);
    }
    const QByteArray temp = QFile::encodeName(TAviWriterComp(nullptr).TempFileName());
    t.restart();
    PAVIFILE file = nullptr;
    PAVISTREAM stream = nullptr;
    AVISTREAMINFOA info{};
    info.fccType = streamtypeVIDEO;
    info.dwScale = 40;
    info.dwRate = 1000;
    if (AVIFileOpenA(&file, temp.constData(), OF_WRITE | OF_SHARE_EXCLUSIVE | OF_CREATE, nullptr) != S_OK ||
        AVIFileCreateStreamA(file, &stream, &info) != S_OK ||
        AVIStreamSetFormat(stream, 0, header.data(), headerSize) != S_OK) {
        std::fprintf(stderr, "cannot create %s\n", temp.constData());
        return 1;
    }
    LONG n = 0;
    for (auto& frame : frames)
        for (int k = 0; k < repeats; ++k)
            AVIStreamWrite(stream, n++, 1, frame.data(), imageSize, AVIIF_KEYFRAME, nullptr, nullptr);
    const double write = t.nsecsElapsed() / 1e9;
    t.restart();
    PAVISTREAM copy = nullptr;
    CreateEditableStream(&copy, stream);
    AviFileMarkScratch(file);
    if (AVISaveV(argv[1], nullptr, nullptr, 1, &copy, nullptr) != S_OK) {
        std::fprintf(stderr, "cannot save %s\n", argv[1]);
        return 1;
    }
    AVIStreamRelease(copy);
    AVIStreamRelease(stream);
    AVIFileRelease(file);
    QFile::remove(QFile::decodeName(temp));
    const double save = t.nsecsElapsed() / 1e9;
    QFile::remove(QFile::decodeName(argv[1]));

    TAviWriterComp writer(nullptr);
    writer.SetWidth(w);
    writer.SetHeight(h);
    writer.SetFrameTime(40);
    writer.SetPixelFormat(pf24bit);
    writer.SetFileName(QFile::decodeName(argv[1]));
    for (auto& image : images)
        for (int k = 0; k < repeats; ++k)
            writer.Bitmaps.push_back(image.get());
    t.restart();
    writer.WriteAVI();
    const double total = t.nsecsElapsed() / 1e9;

    std::printf("decode %.3f, render %.3f, convert %.3f, write %.3f, save %.3f; "
                "the whole WriteAVI %.3f\n",
                decode, render, convert, write, save, total);
    return 0;
}
