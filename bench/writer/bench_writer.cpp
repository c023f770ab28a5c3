// Times the stages of building a movie from JPEG images, as the writer runs
// them: decoding each image once, rendering every frame onto the work
// canvas, converting it to a 24-bit DIB, and the whole WriteAVI (render,
// convert, write to the temporary movie, save).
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
            RenderFrame(canvas, *image, true);
    const double render = t.nsecsElapsed() / 1e9;

    int headerSize = 0, imageSize = 0;
    QueryFrameSizes(canvas, headerSize, imageSize, pf24bit);
    std::vector<std::uint8_t> header(static_cast<std::size_t>(headerSize));
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(imageSize));
    t.restart();
    for (std::size_t f = 0; f < images.size() * std::size_t(repeats); ++f)
        FetchFrameBits(canvas, header.data(), pixels.data(), pf24bit);
    const double convert = t.nsecsElapsed() / 1e9;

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

    std::printf("decode %.3f render %.3f convert %.3f writeavi %.3f\n", decode, render, convert,
                total);
    return 0;
}
