// reelwright-cli make: builds a movie from image files with the same writer
// the window uses. Each image stands in the frame list COUNT times by
// reference and is read and decoded once, when the writer comes to it.
#include <QColor>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "AviWriterComp.h"
#include "Commands.h"
#include "MovieList.h"
#include "Soundtrack.h"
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
    std::vector<std::string> wav;  // played one after the other
    TAudioEnd audioEnd = TAudioEnd::Trim;
    double audioFade = 2.0;
    std::string codec = "raw";
    DWORD compression = 0;
    bool codecChosen = false;  // by --codec or a list; else the container's default
    int audioBitrate = 128000;
    std::optional<LONG> quality;  // the codec's own figure
    std::vector<std::pair<std::string, LONG>> images;  // path, count
    // The images whose count was given in seconds: their index and the
    // duration in millionths of a second, made frames at the movie's rate.
    std::vector<std::pair<std::size_t, std::int64_t>> inSeconds;
    // The views' paths of the images that have one, by their index.
    std::map<std::size_t, TViewPath> views;
    // Seconds of cross-fade (0: cuts) and the zoom over each image's run.
    double crossfade = 0;
    double zoom = 1;
    bool quiet = false;
    // The settings the lists' headers gave, and which.
    TMovieSettings listed;
    TSettingsGiven listGave;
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
constexpr LONG kMaxListCount = movielist::kMaxCount;

// IMAGE, IMAGE:COUNT or IMAGE:SECONDSs; a colon followed by something other
// than a number belongs to the file name. A COUNT the movie cannot take
// (negative, too large) is refused, as in a list: `why` says so. A duration
// in seconds goes to `micros` (the count is then 0 until the rate is known).
std::pair<std::string, LONG> ParseImage(const std::string& arg, std::string& why, std::optional<std::int64_t>& micros)
{
    const std::size_t colon = arg.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == arg.size())
        return {arg, 1};
    const std::string field = arg.substr(colon + 1);
    if (movielist::LooksLikeSeconds(field)) {
        micros = movielist::ParseSeconds(field);
        if (!micros)
            why = "seconds must be like 3s or 2.5s (at most six decimals), not '" + field + "' in '" + arg + "'";
        return {arg.substr(0, colon), 0};
    }
    if (!movielist::LooksLikeCount(field))
        return {arg, 1};
    std::int32_t count = 0;
    why = movielist::CountProblem(field, count);
    if (!why.empty())
        why += " in '" + arg + "'";
    return {arg.substr(0, colon), count};
}

// Reads a picture list ("-": standard input) into the images and the
// settings its header gives (a later list's setting wins). Returns 0, or 1
// after naming the file that cannot be read or the first bad line.
int ReadList(const std::string& name, MakeOptions& o)
{
    try {
        TMovieList list = movielist::Read(QFile::decodeName(name.c_str()));
        for (const auto& [index, micros] : list.inSeconds)
            o.inSeconds.emplace_back(o.images.size() + index, micros);
        for (const TListEntry& e : list.entries) {
            if (e.view)
                o.views[o.images.size()] = *e.view;
            o.images.emplace_back(QFile::encodeName(e.path).toStdString(), LONG(e.count));
        }
        movielist::MergeGivenSettings(list, o.listed, o.listGave);
    } catch (const EListFile& e) {
        return Fail(e.what());
    }
    return 0;
}

// The settings of the lists' headers where the command line gave none.
// Returns 0, or 1 after saying why a setting cannot be used.
int ApplyListSettings(MakeOptions& o, const TSettingsGiven& options)
{
    const TMovieSettings& s = o.listed;
    const TSettingsGiven& g = o.listGave;
    if (g.framesPerSecond && !options.framesPerSecond)
        o.fps = s.framesPerSecond;
    if (g.size && !options.size) {
        o.width = s.width;
        o.height = s.height;
    }
    if (g.depth && !options.depth)
        o.depth = s.depth;
    if (g.codec && !options.codec) {
        o.codec = s.codec.toStdString();
        o.codecChosen = true;
        movielist::CodecFourcc(s.codec, o.compression);
    }
    // The list's quality is the figure of the list's codec.
    if (g.quality && !options.quality && (!options.codec || o.codec == s.codec.toStdString()) && s.quality)
        o.quality = *s.quality;
    if (g.placement && !options.placement) {
        const std::optional<TPlacement> placement = PlacementOfName(s.placement);
        if (!placement)
            return Fail("the list's placement '" + s.placement.toStdString() + "' is not stretch, fit, fill or none");
        o.placement = *placement;
    }
    if (g.background && !options.background && !ParseColour(s.background.toStdString(), o.background))
        return Fail("the list's background '" + s.background.toStdString() + "' is not a colour");
    if (g.soundtrack && !options.soundtrack) {
        o.wav.clear();
        for (const QString& file : SplitSoundtracks(s.soundtrack))
            o.wav.push_back(QFile::encodeName(file).toStdString());
    }
    if (g.audioEnd && !options.audioEnd)
        o.audioEnd = AudioEndOfName(s.audioEnd).value_or(TAudioEnd::Trim);
    if (g.audioFade && !options.audioFade)
        o.audioFade = s.audioFade;
    if (g.crossfade && !options.crossfade)
        o.crossfade = s.crossfade;
    if (g.zoom && !options.zoom)
        o.zoom = s.zoom;
    return 0;
}

// A number of at least 0, with an optional fraction ("1", "0.5", ".75"):
// a list's decimal without a sign.
bool ParseDecimal(const std::string& text, double& value)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; }) &&
           movielist::ParseDecimal(text, value);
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

// Returns 0 when the options are complete, else the exit status.
int ParseOptions(const Args& args, MakeOptions& o)
{
    bool listed = false;
    // The settings the command line gives itself: they win over a list's.
    TSettingsGiven options;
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
            options.framesPerSecond = true;
            if (!value(v) || !ParseLong(v, o.fps))
                return UsageError("make");
            if (o.fps < 1 || o.fps > 100)
                return Fail("--fps takes 1 to 100 frames per second");
        } else if (a == "--size") {
            options.size = true;
            if (!value(v) || !ParseSize(v, o.width, o.height))
                return UsageError("make");
        } else if (a == "--depth") {
            options.depth = true;
            LONG d = 0;
            if (!value(v) || !ParseLong(v, d) || (d != 1 && d != 4 && d != 8 && d != 24))
                return UsageError("make");
            o.depth = int(d);
        } else if (a == "--codec") {
            options.codec = true;
            o.codecChosen = true;
            if (!value(o.codec) || !movielist::CodecFourcc(QString::fromStdString(o.codec), o.compression))
                return UsageError("make");
        } else if (a == "--quality") {
            options.quality = true;
            LONG q = 0;
            if (!value(v) || !ParseLong(v, q))
                return UsageError("make");
            o.quality = q;
        } else if (a == "--list") {
            if (!value(v))
                return UsageError("make");
            if (const int status = ReadList(v, o))
                return status;
            listed = true;
        } else if (a == "--quiet") {
            o.quiet = true;
        } else if (a == "--no-stretch") {
            options.placement = true;
            o.placement = TPlacement::TopLeft;
        } else if (a == "--fit") {
            if (!value(v))
                return UsageError("make");
            const std::optional<TPlacement> placement = PlacementOfName(QString::fromStdString(v));
            if (!placement) {
                std::fprintf(stderr, "reelwright-cli: --fit takes stretch, fit, fill or none, not '%s'\n", v.c_str());
                return UsageError("make");
            }
            options.placement = true;
            o.placement = *placement;
        } else if (a == "--background") {
            options.background = true;
            if (!value(v))
                return UsageError("make");
            if (!ParseColour(v, o.background)) {
                std::fprintf(stderr, "reelwright-cli: --background takes a colour name or #RRGGBB, not '%s'\n",
                             v.c_str());
                return UsageError("make");
            }
        } else if (a == "--crossfade" || a == "--zoom") {
            const bool fade = a == "--crossfade";
            (fade ? options.crossfade : options.zoom) = true;
            double number = 0;
            if (!value(v) || !ParseDecimal(v, number) || (fade ? number > 3600 : number < 1 || number > 10)) {
                std::fprintf(stderr, fade ? "reelwright-cli: --crossfade takes 0 to 3600 seconds, not '%s'\n"
                                          : "reelwright-cli: --zoom takes a factor from 1 to 10, not '%s'\n",
                             v.c_str());
                return UsageError("make");
            }
            (fade ? o.crossfade : o.zoom) = number;
        } else if (a == "--audio-bitrate") {
            char* end = nullptr;
            const long kbits = value(v) && !v.empty() ? std::strtol(v.c_str(), &end, 10) : -1;
            if (!end || *end || kbits < 16 || kbits > 512) {
                std::fprintf(stderr, "reelwright-cli: --audio-bitrate takes 16 to 512 kbit/s, not '%s'\n", v.c_str());
                return UsageError("make");
            }
            o.audioBitrate = int(kbits * 1000);
        } else if (a == "--wav") {
            // Repeated: the files play one after the other.
            options.soundtrack = true;
            if (!value(v))
                return UsageError("make");
            o.wav.push_back(v);
        } else if (a == "--audio-end") {
            options.audioEnd = true;
            const std::optional<TAudioEnd> end = value(v) ? AudioEndOfName(QString::fromStdString(v)) : std::nullopt;
            if (!end) {
                std::fprintf(stderr, "reelwright-cli: --audio-end takes trim, keep or fit, not '%s'\n", v.c_str());
                return UsageError("make");
            }
            o.audioEnd = *end;
        } else if (a == "--audio-fade") {
            options.audioFade = true;
            char* end = nullptr;
            o.audioFade = value(v) && !v.empty() ? std::strtod(v.c_str(), &end) : -1;
            if (!end || *end || !(o.audioFade >= 0 && o.audioFade <= kMaxAudioFade)) {
                std::fprintf(stderr, "reelwright-cli: --audio-fade takes 0 to 60 seconds, not '%s'\n", v.c_str());
                return UsageError("make");
            }
        } else if (a.size() > 1 && a[0] == '-' && a != "-") {
            return UsageError("make");
        } else {
            std::string why;
            std::optional<std::int64_t> micros;
            o.images.push_back(ParseImage(a, why, micros));
            if (micros)
                o.inSeconds.emplace_back(o.images.size() - 1, *micros);
            if (!why.empty()) {
                std::fprintf(stderr, "reelwright-cli: %s\n", why.c_str());
                return UsageError("make");
            }
        }
    }
    if (const int status = ApplyListSettings(o, options))
        return status;
    // Durations in seconds, the command line's and the lists', at the rate
    // the movie is made at.
    for (const auto& [index, micros] : o.inSeconds) {
        const std::int64_t frames = movielist::FramesOfSeconds(micros, int(o.fps));
        if (frames > kMaxListCount)
            return Fail(o.images[index].first + ": " + std::to_string(micros / 1'000'000) + " s at " +
                        std::to_string(o.fps) + " fps would be " + std::to_string(frames) + " frames; at most " +
                        std::to_string(kMaxListCount) + " are possible");
        o.images[index].second = LONG(frames);
    }
    if (!o.output.empty() && o.images.empty() && listed)
        return Fail("the list names no image");
    if (o.output.empty() || o.images.empty())
        return UsageError("make");
    // The container goes by the name; without a chosen codec, its own.
    const TContainer container = ContainerOf(QFile::decodeName(o.output.c_str()));
    if (!o.codecChosen && container != TContainer::Avi) {
        o.compression = DefaultCompression(container);
        o.codec = movielist::CodecName(o.compression).toStdString();
    }
    if (const QString refusal = ContainerRefusal(container, o.compression, PixelFormatOfDepth(o.depth));
        !refusal.isEmpty())
        return Fail(refusal.toStdString());
    if (o.compression != 0 && o.depth != 24)
        return Fail("--codec " + o.codec + " needs 24-bit frames: use --depth 24 or --codec raw");
    // A fade shortens to fit a run (its frames - 1); one longer than every
    // run is a mistake, not a wish for no fades.
    if (const int fade = CrossfadeFramesFor(o.crossfade, int(o.fps)); fade > 0) {
        LONG longest = 0;
        for (const auto& image : o.images)
            longest = std::max(longest, image.second);
        if (fade > longest) {
            char seconds[64];
            std::snprintf(seconds, sizeof seconds, "%g", o.crossfade);
            return Fail(std::string("--crossfade ") + seconds + " is " + std::to_string(fade) +
                        " frames, longer than every picture's run (the longest is " + std::to_string(longest) +
                        " frames)");
        }
    }
    if (o.quality) {
        int lowest = 0, highest = 0, fallback = 0;
        if (!avifile::NativeQualityRange(o.compression, lowest, highest, fallback))
            return Fail("--quality does not apply to --codec " + o.codec +
                        (o.codec == "ffv1" ? " (lossless)" : o.codec == "raw" ? " (uncompressed)" : ""));
        if (*o.quality < lowest || *o.quality > highest)
            return Fail("--quality for --codec " + o.codec + " is " + std::to_string(lowest) + " to " +
                        std::to_string(highest) + " (lower is better), not " + std::to_string(*o.quality));
    }
    return 0;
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
        QStringList soundtrack;
        for (const std::string& file : o.wav)
            soundtrack.push_back(QFile::decodeName(file.c_str()));
        // Fit: the pictures last as long as the soundtrack, every count
        // scaled by one factor.
        if (o.audioEnd == TAudioEnd::Fit && !soundtrack.isEmpty()) {
            std::vector<int> counts;
            for (const auto& image : o.images)
                counts.push_back(int(std::max<LONG>(image.second, 0)));
            counts = FitCountsToSoundtrack(counts, soundtrack, double(o.fps));
            for (std::size_t i = 0; i < counts.size(); ++i)
                o.images[i].second = counts[i];
        }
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
        // One run for each picture: a still of millions of frames is one entry.
        for (std::size_t i = 0; i < pictures.size(); ++i) {
            if (o.images[i].second <= 0)
                continue;
            const auto view = o.views.find(i);
            writer.Runs.push_back({&pictures[i], o.images[i].second,
                                   view == o.views.end() ? std::optional<TViewPath>() : view->second});
        }
        if (o.width > 0) {
            writer.SetWidth(o.width);
            writer.SetHeight(o.height);
        } else {
            // The first picture's size, decoded for it.
            TBitmap first;
            try {
                first = pictures.front().Decode();
            } catch (const EGraphicsError& e) {
                throw EInvalidGraphic(QFileInfo(pictures.front().FileName()).fileName() + QStringLiteral(": ") +
                                      e.Message());
            }
            writer.SetWidth(first.Width());
            writer.SetHeight(first.Height());
        }
        writer.SetFrameTime(FrameTimeFor(writer.Rate(), int(o.fps)));
        writer.SetFrameRate(DWORD(o.fps));
        writer.SetPlacement(o.placement);
        writer.SetBackground(o.background);
        writer.SetCrossfadeFrames(CrossfadeFramesFor(o.crossfade, int(o.fps)));
        writer.SetZoom(o.zoom);
        writer.SelectPixelFormat(PixelFormatOfDepth(o.depth));
        writer.SetCompression(o.compression);
        if (o.quality)
            writer.SetdwQuality(avifile::QualityFromNative(o.compression, int(*o.quality)));
        writer.SetWavFileNames(soundtrack);
        writer.SetAudioEnd(o.audioEnd);
        writer.SetAudioFade(o.audioFade);
        writer.SetAudioBitrate(o.audioBitrate);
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
