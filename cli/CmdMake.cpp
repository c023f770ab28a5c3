// reelwright-cli make: builds a movie from image files with the same writer
// the window uses. Each image is decoded once and stands in the frame list
// COUNT times by reference.
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <memory>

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

// Decodes a picture file into a bitmap, choosing the reader by extension as
// the window's image list does.
std::unique_ptr<TBitmap> Decode(const QString& path)
{
    TPicture picture;
    picture.LoadFromFile(path);
    const TGraphic* g = picture.Graphic();
    auto bitmap = std::make_unique<TBitmap>();
    if (dynamic_cast<const TBitmap*>(g) || dynamic_cast<const TJPEGImage*>(g) ||
        dynamic_cast<const TGIFImage*>(g))
        bitmap->Assign(*g);
    else
        bitmap->LoadFromFile(path);  // icons and metafiles are no bitmaps
    return bitmap;
}

}  // namespace

int RunMake(const Args& args)
{
    MakeOptions o;
    if (const int status = ParseOptions(args, o))
        return status;

    try {
        std::vector<std::unique_ptr<TBitmap>> decoded;
        TAviWriterComp writer(nullptr);
        writer.SetRate(1000);
        for (const auto& [path, count] : o.images) {
            decoded.push_back(Decode(QFile::decodeName(path.c_str())));
            for (LONG k = 0; k < count; ++k)
                writer.Bitmaps.push_back(decoded.back().get());
        }
        writer.SetWidth(o.width > 0 ? o.width : decoded.front()->Width());
        writer.SetHeight(o.height > 0 ? o.height : decoded.front()->Height());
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
