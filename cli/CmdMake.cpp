// reelwright-cli make: builds a movie from image files with the same writer
// the window uses. Each image stands in the frame list COUNT times by
// reference and is read and decoded once, when the writer comes to it.
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "AviWriterComp.h"
#include "Commands.h"

namespace cli {

namespace {

struct MakeOptions {
    std::string output;
    LONG fps = 24;
    LONG width = -1;
    LONG height = -1;
    int depth = 24;
    bool stretch = true;
    std::string wav;
    std::vector<std::pair<std::string, LONG>> images;  // path, count
};

// "WxH" with two positive whole numbers.
bool ParseSize(const std::string& text, LONG& w, LONG& h)
{
    const std::size_t x = text.find_first_of("xX");
    if (x == std::string::npos)
        return false;
    return ParseLong(text.substr(0, x), w) && ParseLong(text.substr(x + 1), h) && w > 0 && h > 0;
}

// IMAGE or IMAGE:COUNT; a colon followed by something other than a whole
// number belongs to the file name.
std::pair<std::string, LONG> ParseImage(const std::string& arg)
{
    const std::size_t colon = arg.rfind(':');
    LONG count = 0;
    if (colon != std::string::npos && colon > 0 && ParseLong(arg.substr(colon + 1), count))
        return {arg.substr(0, colon), count};
    return {arg, 1};
}

// Returns 0 when the options are complete, else the exit status.
int ParseOptions(const Args& args, MakeOptions& o)
{
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size())
                return false;
            out = args[++i];
            return true;
        };
        std::string v;
        if (a == "-o") {
            if (!value(o.output))
                return UsageError("make");
        } else if (a == "--fps") {
            if (!value(v) || !ParseLong(v, o.fps))
                return UsageError("make");
            if (o.fps < 1 || o.fps > 100)
                return Fail("--fps takes 1 to 100 frames per second");
        } else if (a == "--size") {
            if (!value(v) || !ParseSize(v, o.width, o.height))
                return UsageError("make");
        } else if (a == "--depth") {
            LONG d = 0;
            if (!value(v) || !ParseLong(v, d) || (d != 1 && d != 4 && d != 8 && d != 24))
                return UsageError("make");
            o.depth = int(d);
        } else if (a == "--no-stretch") {
            o.stretch = false;
        } else if (a == "--wav") {
            if (!value(o.wav))
                return UsageError("make");
        } else if (a.size() > 1 && a[0] == '-' && a != "-") {
            return UsageError("make");
        } else {
            o.images.push_back(ParseImage(a));
        }
    }
    if (o.output.empty() || o.images.empty())
        return UsageError("make");
    return 0;
}

int PixelFormatOrdinal(int depth)
{
    switch (depth) {
    case 1:
        return pf1bit;
    case 4:
        return pf4bit;
    case 8:
        return pf8bit;
    default:
        return pf24bit;
    }
}

// The pictures as the writer reads them: each file is read and decoded when
// the writer comes to it, so memory does not grow with the pictures' count.
// The reader goes by extension, as the window's image list does; an icon or
// a metafile must hold a Windows bitmap.
std::vector<TStoredPicture> PicturesOf(const std::vector<std::string>& paths)
{
    std::vector<TStoredPicture> pictures;
    for (const std::string& name : paths) {
        const QString path = QFile::decodeName(name.c_str());
        std::optional<TStoredPicture::Kind> kind = TStoredPicture::KindOf(path);
        if (!kind) {
            TPicture picture;
            picture.LoadFromFile(path);  // raises for an unknown extension
            kind = TStoredPicture::Kind::Bitmap;
        }
        pictures.emplace_back(*kind, path);
    }
    return pictures;
}

}  // namespace

int RunMake(const Args& args)
{
    MakeOptions o;
    if (const int status = ParseOptions(args, o))
        return status;

    try {
        std::vector<std::string> paths;
        std::int64_t frames = 0;
        for (const auto& image : o.images) {
            paths.push_back(image.first);
            frames += std::max<LONG>(image.second, 0);
        }
        CheckMovieFrameCount(frames);
        const std::vector<TStoredPicture> pictures = PicturesOf(paths);
        TAviWriterComp writer(nullptr);
        writer.SetRate(1000);
        for (std::size_t i = 0; i < pictures.size(); ++i)
            for (LONG k = 0; k < o.images[i].second; ++k)
                writer.Bitmaps.push_back(&pictures[i]);
        if (o.width > 0) {
            writer.SetWidth(o.width);
            writer.SetHeight(o.height);
        } else {
            // The first picture's size, decoded for it.
            const TBitmap first = pictures.front().Decode();
            writer.SetWidth(first.Width());
            writer.SetHeight(first.Height());
        }
        writer.SetFrameTime(FrameTimeFor(writer.Rate(), int(o.fps)));
        writer.SetStretch(o.stretch);
        writer.SelectPixelFormat(PixelFormatOrdinal(o.depth));
        writer.SetWavFileName(QFile::decodeName(o.wav.c_str()));
        writer.SetFileName(QFile::decodeName(o.output.c_str()));
        writer.WriteAVI();
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
    return 0;
}

}  // namespace cli
