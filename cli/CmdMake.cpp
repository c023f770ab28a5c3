// reelwright-cli make: builds a movie from image files with the same writer
// the window uses. Each image stands in the frame list COUNT times by
// reference and is read and decoded once, when the writer comes to it.
#include <QColor>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "AviWriterComp.h"
#include "Commands.h"
#include "VideoEncoder.h"

namespace cli {

namespace {

struct MakeOptions {
    std::string output;
    LONG fps = 24;
    LONG width = -1;
    LONG height = -1;
    int depth = 24;
    TPlacement placement = TPlacement::Stretch;
    TColor background = clBlack;
    std::string wav;
    std::string codec = "raw";
    DWORD compression = 0;
    std::optional<LONG> quality;  // the codec's own figure
    std::vector<std::pair<std::string, LONG>> images;  // path, count
    bool quiet = false;
};

// "WxH" with two positive whole numbers.
bool ParseSize(const std::string& text, LONG& w, LONG& h)
{
    const std::size_t x = text.find_first_of("xX");
    if (x == std::string::npos)
        return false;
    return ParseLong(text.substr(0, x), w) && ParseLong(text.substr(x + 1), h) && w > 0 && h > 0;
}

// A colour name as in SVG ("white", "darkslategray") or #RGB / #RRGGBB;
// the colour as the writer takes it (0x00BBGGRR).
bool ParseColour(const std::string& text, TColor& colour)
{
    // Qt also reads "#AARRGGBB" and "transparent": a background is opaque.
    if (text.empty() || (text[0] == '#' && text.size() != 4 && text.size() != 7) || text == "transparent")
        return false;
    const QColor c = QColor::fromString(QString::fromStdString(text));
    if (!c.isValid())
        return false;
    colour = RGBToColor(c.red(), c.green(), c.blue());
    return true;
}

// The largest COUNT a list line may give: a movie's frame limit.
constexpr LONG kMaxListCount = 10'000'000;

// Blanks at the ends of a list line: spaces and tabs, and the carriage
// return of a line ended CRLF.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

// An optional sign and at least one digit: a field meant as a COUNT.
bool LooksLikeCount(const std::string& field)
{
    const std::size_t digits = (field[0] == '+' || field[0] == '-') ? 1 : 0;
    return field.size() > digits &&
           std::all_of(field.begin() + std::ptrdiff_t(digits), field.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

// Why a COUNT field (LooksLikeCount) is not one the movie can take; empty
// when it is, with the count in `count`.
std::string BadCount(const std::string& field, LONG& count)
{
    count = -1;
    if (!ParseLong(field[0] == '+' ? field.substr(1) : field, count) || count < 0 || count > kMaxListCount)
        return "COUNT must be a whole number from 0 to " + std::to_string(kMaxListCount) + ", not '" + field +
               "'";
    return {};
}

// IMAGE or IMAGE:COUNT; a colon followed by something other than a number
// belongs to the file name. A COUNT the movie cannot take (negative, too
// large) is refused, as in a list: `why` says so.
std::pair<std::string, LONG> ParseImage(const std::string& arg, std::string& why)
{
    const std::size_t colon = arg.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == arg.size())
        return {arg, 1};
    const std::string field = arg.substr(colon + 1);
    if (!LooksLikeCount(field))
        return {arg, 1};
    LONG count = 0;
    why = BadCount(field, count);
    if (!why.empty())
        why += " in '" + arg + "'";
    return {arg.substr(0, colon), count};
}

// Adds the picture of one list line ("PATH" or "PATH COUNT") to the images.
// Blank lines and '#' comments add nothing. Returns why the line is bad, or
// an empty string.
std::string AddListLine(const std::string& raw, std::vector<std::pair<std::string, LONG>>& images)
{
    if (raw.find('\0') != std::string::npos)
        return "a file name cannot hold a NUL byte";
    std::size_t begin = 0, end = raw.size();
    while (begin < end && IsBlank(raw[begin]))
        ++begin;
    while (end > begin && IsBlank(raw[end - 1]))
        --end;
    if (begin == end || raw[begin] == '#')
        return {};
    const std::string line = raw.substr(begin, end - begin);
    // The last field is the COUNT when it is a number and something stands
    // before it; the path is all the rest, blanks and all.
    const std::size_t blank = line.find_last_of(" \t");
    if (blank != std::string::npos && LooksLikeCount(line.substr(blank + 1))) {
        const std::string field = line.substr(blank + 1);
        LONG count = -1;
        if (std::string why = BadCount(field, count); !why.empty())
            return why;
        std::size_t pathEnd = blank;
        while (pathEnd > 0 && IsBlank(line[pathEnd - 1]))
            --pathEnd;
        images.emplace_back(line.substr(0, pathEnd), count);
        return {};
    }
    images.emplace_back(line, 1);
    return {};
}

// Reads a picture list ("-": standard input) into the images. Returns 0,
// or 1 after naming the file that cannot be read or the first bad line.
int ReadList(const std::string& name, std::vector<std::pair<std::string, LONG>>& images)
{
    const bool fromStdin = name == "-";
    const std::string shown = fromStdin ? std::string("standard input") : "'" + name + "'";
    std::FILE* f = fromStdin ? stdin : std::fopen(name.c_str(), "rb");
    if (!f)
        return Fail("cannot read the list " + shown + ": " + std::strerror(errno));
    std::string text;
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
        text.append(buffer, n);
    const bool readFailed = std::ferror(f) != 0;
    const int readErrno = errno;
    if (!fromStdin)
        std::fclose(f);
    if (readFailed)
        return Fail("cannot read the list " + shown + ": " + std::strerror(readErrno));

    std::size_t lineNumber = 0;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t eol = text.find('\n', at);
        if (eol == std::string::npos)
            eol = text.size();
        ++lineNumber;
        const std::string why = AddListLine(text.substr(at, eol - at), images);
        if (!why.empty())
            return Fail("list " + shown + ", line " + std::to_string(lineNumber) + ": " + why);
        at = eol + 1;
    }
    return 0;
}

// Shows the writer's progress as frames done and percent of the whole job.
// The writer gives the frames the first half of its percent and the save
// the second; the frames done are the fewest that give the percent seen.
std::function<bool(int)> ShowMakeProgress(ProgressLine& line, const MakeOptions& o)
{
    std::int64_t total = 0;
    for (const auto& image : o.images)
        total += std::max<LONG>(image.second, 0);
    return [&line, total](int percent) {
        const std::string frames = std::to_string(std::min<std::int64_t>(total, (percent * total + 49) / 50));
        if (percent <= 50)
            line.Show("frames " + frames + "/" + std::to_string(total) + " (" + std::to_string(percent) + "%)",
                      false);
        else
            line.Show("frames " + std::to_string(total) + "/" + std::to_string(total) + ", saving (" +
                          std::to_string(percent) + "%)",
                      percent >= 100);
        return true;
    };
}

// The fourcc of a --codec name; false for a name we do not know.
bool CompressionOf(const std::string& name, DWORD& fourcc)
{
    const std::pair<const char*, DWORD> names[] = {
        {"raw", 0}, {"mjpeg", avifile::kFourccMJPG}, {"h264", avifile::kFourccH264}, {"ffv1", avifile::kFourccFFV1}};
    for (const auto& [n, f] : names)
        if (name == n) {
            fourcc = f;
            return true;
        }
    return false;
}

// Returns 0 when the options are complete, else the exit status.
int ParseOptions(const Args& args, MakeOptions& o)
{
    bool listed = false;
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
        } else if (a == "--codec") {
            if (!value(o.codec) || !CompressionOf(o.codec, o.compression))
                return UsageError("make");
        } else if (a == "--quality") {
            LONG q = 0;
            if (!value(v) || !ParseLong(v, q))
                return UsageError("make");
            o.quality = q;
        } else if (a == "--list") {
            if (!value(v))
                return UsageError("make");
            if (const int status = ReadList(v, o.images))
                return status;
            listed = true;
        } else if (a == "--quiet") {
            o.quiet = true;
        } else if (a == "--no-stretch") {
            o.placement = TPlacement::TopLeft;
        } else if (a == "--fit") {
            if (!value(v))
                return UsageError("make");
            const std::optional<TPlacement> placement = PlacementOfName(QString::fromStdString(v));
            if (!placement) {
                std::fprintf(stderr, "reelwright-cli: --fit takes stretch, fit, fill or none, not '%s'\n", v.c_str());
                return UsageError("make");
            }
            o.placement = *placement;
        } else if (a == "--background") {
            if (!value(v))
                return UsageError("make");
            if (!ParseColour(v, o.background)) {
                std::fprintf(stderr, "reelwright-cli: --background takes a colour name or #RRGGBB, not '%s'\n",
                             v.c_str());
                return UsageError("make");
            }
        } else if (a == "--wav") {
            if (!value(o.wav))
                return UsageError("make");
        } else if (a.size() > 1 && a[0] == '-' && a != "-") {
            return UsageError("make");
        } else {
            std::string why;
            o.images.push_back(ParseImage(a, why));
            if (!why.empty()) {
                std::fprintf(stderr, "reelwright-cli: %s\n", why.c_str());
                return UsageError("make");
            }
        }
    }
    if (!o.output.empty() && o.images.empty() && listed)
        return Fail("the list names no image");
    if (o.output.empty() || o.images.empty())
        return UsageError("make");
    if (o.compression != 0 && o.depth != 24)
        return Fail("--codec " + o.codec + " needs 24-bit frames: use --depth 24 or --codec raw");
    if (o.quality) {
        int lowest = 0, highest = 0, fallback = 0;
        if (!avifile::NativeQualityRange(o.compression, lowest, highest, fallback))
            return Fail("--quality does not apply to --codec " + o.codec +
                        (o.codec == "ffv1" ? " (lossless)" : " (uncompressed)"));
        if (*o.quality < lowest || *o.quality > highest)
            return Fail("--quality for --codec " + o.codec + " is " + std::to_string(lowest) + " to " +
                        std::to_string(highest) + " (lower is better), not " + std::to_string(*o.quality));
    }
    return 0;
}

TPixelFormat PixelFormatOf(int depth)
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
// The reader goes by extension, by the table of picture formats as the
// window's image list does; an icon or a metafile must hold a Windows
// bitmap, and any other extension is refused with the platform's message.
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
        writer.SetPlacement(o.placement);
        writer.SetBackground(o.background);
        writer.SelectPixelFormat(PixelFormatOf(o.depth));
        writer.SetCompression(o.compression);
        if (o.quality)
            writer.SetdwQuality(avifile::QualityFromNative(o.compression, int(*o.quality)));
        writer.SetWavFileName(QFile::decodeName(o.wav.c_str()));
        writer.SetFileName(QFile::decodeName(o.output.c_str()));
        ProgressLine progress(o.quiet);
        writer.OnProgress = ShowMakeProgress(progress, o);
        writer.WriteAVI();
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
    return 0;
}

}  // namespace cli
