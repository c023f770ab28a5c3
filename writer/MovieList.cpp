/*
 * Reads and writes movie lists: a text with one picture a line and, after a version line, "#!"
 * settings. Read loads the bytes and Parse hands them line by line to a Parser, which collects
 * entries and settings in a TMovieList. Parser::Finish has to come last, because counts in seconds
 * and the quality depend on settings that may stand further down. Format turns a list back into
 * such text and Write saves it; MergeGivenSettings lays a list's settings over others. Errors in a
 * list's text are raised as EListFile with the line number.
 */
#include "MovieList.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <tuple>
#include <cstdio>
#include <cstring>

#include "MovieMuxer.h"
#include "Soundtrack.h"
#include "VideoEncoder.h"

namespace {

// Recognised on the first line alone. Without it, lines that begin with "#!" are plain comments
// and relative paths stay as written.
constexpr std::string_view kVersionKey = "#!reelwright-list";

// Read in both directions: CodecFourcc looks up the name and CodecName the code.
const std::pair<const char*, DWORD> kCodecs[] = {
    {"raw", 0}, {"mjpeg", avifile::kFourccMJPG}, {"h264", avifile::kFourccH264}, {"ffv1", avifile::kFourccFFV1},
    {"vp9", kFourccVP90}};

const char* const kPlacements[] = {"stretch", "fit", "fill", "none"};

// Blanks at the ends of a line: spaces and tabs, and the carriage return of
// a line ended CRLF.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

std::string_view Trimmed(std::string_view s)
{
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// An optional sign and at least one digit: a field meant as a number.
bool LooksLikeNumber(std::string_view field)
{
    // A lone sign is not a number. A negative one is, so that a count of -5 is reported as wrong
    // instead of being read as part of the file name.
    const std::size_t sign = (!field.empty() && (field[0] == '+' || field[0] == '-')) ? 1 : 0;
    return field.size() > sign &&
           std::all_of(field.begin() + std::ptrdiff_t(sign), field.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A whole decimal number with an optional sign, within `lowest`..`highest`.
bool ParseWhole(std::string_view field, long long lowest, long long highest, long long& value)
{
    if (!LooksLikeNumber(field))
        return false;
    // std::from_chars accepts a minus sign but not a plus.
    if (field[0] == '+')
        field.remove_prefix(1);
    // A number too large for long long fails here through the error code, before the limits are
    // compared.
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    return error == std::errc() && end == field.data() + field.size() && value >= lowest && value <= highest;
}

// A number as a list writes it: as short as it reads back the same.
QByteArray DecimalText(double value)
{
    return QByteArray::number(value, 'g', 15);
}

QString Text(std::string_view s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// Decodes as a file name, not as UTF-8 like Text, so that encodeName in LinePath is its
// counterpart.
QString PathOf(std::string_view s)
{
    return QFile::decodeName(QByteArray(s.data(), qsizetype(s.size())));
}

// A path as a list line holds it: relative to `folder` when under it.
QString Resolved(const QString& path, const QString& folder, bool relativeToFolder)
{
    if (!relativeToFolder || QDir::isAbsolutePath(path))
        return path;
    // For a list in /m/lists, "../a.png" becomes /m/a.png.
    return QDir::cleanPath(QDir(folder).absoluteFilePath(path));
}

// Takes the lines in order through Line and then Finish once, which moves the list out. What a
// line means depends on earlier ones: the version line turns settings and relative paths on.
class Parser {
public:
    Parser(const std::string& shown, const QString& folder, int fps) : shown_(shown), folder_(folder), fps_(fps) {}

    void Line(std::string_view raw, std::size_t number)
    {
        number_ = number;
        // Checked on the raw line, so a NUL byte in a comment or a setting is refused as well.
        if (raw.find('\0') != std::string_view::npos)
            Bad("a file name cannot hold a NUL byte");
        const std::string_view line = Trimmed(raw);
        if (number == 1 && line.substr(0, kVersionKey.size()) == kVersionKey) {
            Version(Trimmed(line.substr(kVersionKey.size())));
            return;
        }
        if (line.empty())
            return;
        // A "#!" line without a version line above it is skipped like other comments.
        if (line[0] == '#') {
            if (versioned_ && line.substr(0, 2) == "#!")
                Setting(line.substr(2));
            return;
        }
        Picture(line);
    }

    // Completes what could not be decided line by line and gives the list away; the parser is not
    // usable for another list afterwards.
    TMovieList Finish()
    {
        // Seconds become frames once the list's rate is known.
        const int fps = list_.given.framesPerSecond ? list_.settings.framesPerSecond : fps_;
        // inSeconds_ and list_.inSeconds grow together in Picture, so the same i gives the line
        // number and the entry. Setting number_ back makes Bad name the picture's line instead of
        // the last one read.
        for (std::size_t i = 0; i < inSeconds_.size(); ++i) {
            const auto [index, micros] = list_.inSeconds[i];
            const std::int64_t frames = movielist::FramesOfSeconds(micros, fps);
            number_ = inSeconds_[i];
            // Compared in 64 bits, before the count is narrowed to 32.
            if (frames > movielist::kMaxCount)
                Bad("COUNT must be at most " + std::to_string(movielist::kMaxCount) + " frames, not " +
                    std::to_string(frames) + " (" + std::to_string(micros / 1'000'000) + " s at " +
                    std::to_string(fps) + " fps)");
            list_.entries[index].count = std::int32_t(frames);
        }
        // Checked here because the codec line may follow the quality line. If the list names no
        // codec, the one the settings start with decides the range.
        if (list_.settings.quality) {
            DWORD fourcc = 0;
            movielist::CodecFourcc(list_.settings.codec, fourcc);
            int lowest = 0, highest = 0, fallback = 0;
            number_ = qualityLine_;
            if (!avifile::NativeQualityRange(fourcc, lowest, highest, fallback))
                Bad("the codec " + list_.settings.codec.toStdString() + " takes no quality");
            if (*list_.settings.quality < lowest || *list_.settings.quality > highest)
                Bad("quality for the codec " + list_.settings.codec.toStdString() + " is " + std::to_string(lowest) +
                    " to " + std::to_string(highest) + ", not " + std::to_string(*list_.settings.quality));
        }
        // The list is a member, so without the move the return would copy it.
        return std::move(list_);
    }

private:
    // Reports number_, so code that runs after the last line must set it to the line it is about.
    [[noreturn]] void Bad(const std::string& why) const
    {
        throw EListFile(QString::fromStdString("list " + shown_ + ", line " + std::to_string(number_) + ": " + why),
                        number_);
    }

    // A version above kVersion is refused outright, because its lines could mean something this
    // parser does not know. A missing number is refused as well.
    void Version(std::string_view field)
    {
        long long version = 0;
        if (!ParseWhole(field, 1, 1'000'000, version))
            Bad("not a list version: '" + std::string(field) + "'");
        if (version > movielist::kVersion)
            Bad("written by a newer version of Reelwright (list version " + std::to_string(version) +
                "; this one reads version " + std::to_string(movielist::kVersion) + ")");
        versioned_ = true;
    }

    // Handles one line without its "#!". A key given twice takes the later value, except for
    // soundtrack, whose lines add up. The marks in `given` tell a value set by the list from one
    // that was there before.
    void Setting(std::string_view text)
    {
        // With no blank, the whole text is the key and the value is empty.
        const std::size_t blank = text.find_first_of(" \t");
        const std::string key(text.substr(0, blank));
        const std::string_view value = blank == std::string_view::npos ? std::string_view() : Trimmed(text.substr(blank));
        // Appended rather than "'" + ...: GCC 12 at -O3 warns falsely of
        // overlapping copies in that form (-Wrestrict).
        std::string shownValue = "'";
        shownValue.append(value);
        shownValue += '\'';
        TMovieSettings& s = list_.settings;
        TSettingsGiven& given = list_.given;
        long long n = 0;
        if (key == "fps") {
            if (!ParseWhole(value, 1, 100, n))
                Bad("fps takes 1 to 100 frames per second, not " + shownValue);
            s.framesPerSecond = int(n);
            given.framesPerSecond = true;
        } else if (key == "size") {
            // Split at the first x: "1280x720" gives 1280 and 720, while a second x stays in the
            // height and makes it fail as a number.
            const std::size_t x = value.find_first_of("xX");
            long long w = 0, h = 0;
            if (x == std::string_view::npos || !ParseWhole(value.substr(0, x), 1, 1'000'000, w) ||
                !ParseWhole(value.substr(x + 1), 1, 1'000'000, h))
                Bad("size must be WIDTHxHEIGHT, not " + shownValue);
            s.width = int(w);
            s.height = int(h);
            given.size = true;
        } else if (key == "depth") {
            // The range check keeps out text and far values; the comparisons then leave the four
            // depths.
            if (!ParseWhole(value, 1, 24, n) || (n != 1 && n != 4 && n != 8 && n != 24))
                Bad("depth must be 1, 4, 8 or 24, not " + shownValue);
            s.depth = int(n);
            given.depth = true;
        } else if (key == "codec") {
            DWORD fourcc = 0;
            if (!movielist::CodecFourcc(Text(value), fourcc))
                Bad("codec must be raw, mjpeg, h264, ffv1 or vp9, not " + shownValue);
            s.codec = Text(value);
            given.codec = true;
        } else if (key == "quality") {
            // The limits are wide on purpose: the codec's own range is checked in Finish.
            if (!ParseWhole(value, -1'000'000, 1'000'000, n))
                Bad("quality must be a whole number, not " + shownValue);
            s.quality = int(n);
            qualityLine_ = number_;
            given.quality = true;
        } else if (key == "placement") {
            if (std::none_of(std::begin(kPlacements), std::end(kPlacements),
                             [&](const char* p) { return value == p; }))
                Bad("placement must be stretch, fit, fill or none, not " + shownValue);
            s.placement = Text(value);
            given.placement = true;
        } else if (key == "background") {
            if (value.empty() || !QColor(Text(value)).isValid())
                Bad("background must be a colour name or #RRGGBB, not " + shownValue);
            s.background = Text(value);
            given.background = true;
        } else if (key == "crossfade") {
            double seconds = 0;
            if (!movielist::ParseDecimal(value, seconds) || seconds < 0 || seconds > 3600)
                Bad("crossfade takes 0 to 3600 seconds, not " + shownValue);
            s.crossfade = seconds;
            given.crossfade = true;
        } else if (key == "zoom") {
            double factor = 0;
            if (!movielist::ParseDecimal(value, factor) || factor < 1 || factor > 10)
                Bad("zoom takes a factor from 1 to 10, not " + shownValue);
            s.zoom = factor;
            given.zoom = true;
        } else if (key == "soundtrack") {
            // Several lines: files played one after the other.
            const QString file = value.empty() ? QString() : Resolved(PathOf(value), folder_, true);
            // Files a and b on two lines give "a;b". A line with an empty value clears what came
            // before, and the next file starts the soundtrack anew.
            s.soundtrack = given.soundtrack && !s.soundtrack.isEmpty() && !file.isEmpty()
                               ? s.soundtrack + u';' + file
                               : file;
            given.soundtrack = true;
        } else if (key == "audio-end") {
            if (!AudioEndOfName(Text(value)))
                Bad("audio-end must be trim, keep or fit, not " + shownValue);
            s.audioEnd = Text(value);
            given.audioEnd = true;
        } else if (key == "audio-fade") {
            bool ok = false;
            const double fade = Text(value).toDouble(&ok);
            if (!ok || !(fade >= 0 && fade <= kMaxAudioFade))
                Bad("audio-fade takes 0 to 60 seconds, not " + shownValue);
            s.audioFade = fade;
            given.audioFade = true;
        } else {
            Bad("unknown setting '" + key + "'");
        }
    }

    // Reads a picture line from its end, as the path may itself hold blanks. From "a b.png 25
    // from=0,0,4,3 to=1,1,2,2" PathFields first takes the view, then 25 is the count and "a b.png"
    // the path. Without a count the entry keeps its initial one.
    void Picture(std::string_view line)
    {
        // The last field is the COUNT when it is a number and something
        // stands before it; the path is all the rest, blanks and all.
        TListEntry entry;
        line = PathFields(line, entry);
        std::string_view path = line;
        const std::size_t blank = line.find_last_of(" \t");
        // The line is trimmed, so a blank in it has something on both sides. A line that is just
        // "2024" has none and is a file of that name.
        if (blank != std::string_view::npos && LooksLikeNumber(line.substr(blank + 1))) {
            if (const std::string why = movielist::CountProblem(line.substr(blank + 1), entry.count); !why.empty())
                Bad(why);
            path = Trimmed(line.substr(0, blank));
        } else if (blank != std::string_view::npos && movielist::LooksLikeSeconds(line.substr(blank + 1))) {
            const std::string_view field = line.substr(blank + 1);
            const std::optional<std::int64_t> micros = movielist::ParseSeconds(field);
            if (!micros)
                Bad("COUNT in seconds must be like 3s or 2.5s (at most six decimals), not '" + std::string(field) +
                    "'");
            // The entry is not in the list yet, so the present size is the index it will get.
            // Finish fills in its count.
            list_.inSeconds.emplace_back(list_.entries.size(), *micros);
            inSeconds_.push_back(number_);
            path = Trimmed(line.substr(0, blank));
        }
        // In a list without a version line a relative path is left as it stands.
        entry.path = Resolved(PathOf(path), folder_, versioned_);
        list_.entries.push_back(std::move(entry));
    }

    // The last blank-separated field of a line, and the line before it.
    static std::pair<std::string_view, std::string_view> LastField(std::string_view line)
    {
        // "a b.png 25" gives "25" and "a b.png". A line without blanks is the field itself, with
        // nothing before it.
        const std::size_t blank = line.find_last_of(" \t");
        if (blank == std::string_view::npos)
            return {line, {}};
        return {line.substr(blank + 1), Trimmed(line.substr(0, blank))};
    }

    // A picture line's trailing "from=X,Y,W,H to=X,Y,W,H [ease]" into the
    // entry's view; the rest of the line.
    std::string_view PathFields(std::string_view line, TListEntry& entry) const
    {
        auto [last, before] = LastField(line);
        bool ease = false;
        // "ease" counts as a keyword just behind a to= field, so a file name that ends in " ease"
        // is still a name.
        if (last == "ease" && LastField(before).first.substr(0, 3) == "to=") {
            ease = true;
            line = before;
            std::tie(last, before) = LastField(line);
        }
        // Both fields are needed for a path. Otherwise the line is returned whole and may be a
        // file name, except after "ease", where a missing from= is an error.
        if (last.substr(0, 3) != "to=" || LastField(before).first.substr(0, 5) != "from=") {
            if (ease)
                Bad("'ease' follows a path: from=X,Y,W,H to=X,Y,W,H ease");
            return line;
        }
        const auto [from, rest] = LastField(before);
        TViewPath path;
        path.ease = ease;
        if (!ParseRect(from.substr(5), path.from) || !ParseRect(last.substr(3), path.to))
            Bad("a path is from=X,Y,W,H to=X,Y,W,H with X, Y at least 0 and W, H above 0, not '" + std::string(from) +
                " " + std::string(last) + "'");
        entry.view = path;
        return rest;
    }

    // "X,Y,W,H": four numbers, X and Y at least 0, W and H above 0.
    static bool ParseRect(std::string_view text, QRectF& rect)
    {
        double v[4] = {0, 0, 0, 0};
        for (int i = 0; i < 4; ++i) {
            // The fourth number takes all the text that is left. A fifth value therefore leaves a
            // comma in it, which ParseDecimal refuses, and a missing one fails at the comma
            // search.
            const std::size_t comma = i < 3 ? text.find(',') : text.size();
            if (comma == std::string_view::npos || !movielist::ParseDecimal(text.substr(0, comma), v[i]))
                return false;
            text = i < 3 ? text.substr(comma + 1) : std::string_view();
        }
        // Besides the signs, the right and bottom edges are limited to a million, which bounds the
        // later arithmetic.
        if (v[0] < 0 || v[1] < 0 || !(v[2] > 0) || !(v[3] > 0) || v[0] + v[2] > 1e6 || v[1] + v[3] > 1e6)
            return false;
        rect = QRectF(v[0], v[1], v[2], v[3]);
        return true;
    }

    std::string shown_;
    QString folder_;
    // The rate used for counts in seconds when the list sets no fps.
    int fps_;
    TMovieList list_;
    // The lines of list_.inSeconds.
    std::vector<std::size_t> inSeconds_;
    bool versioned_ = false;
    std::size_t number_ = 0;
    // The line of the last quality setting, for the errors Finish raises about it.
    std::size_t qualityLine_ = 0;
};

// A path as a line of a list in `folder` holds it; raises for one a line
// cannot hold.
QByteArray LinePath(const QString& path, const QString& folder)
{
    // The counterpart of Resolved: a path under the folder is written relative to it, so the list
    // and its pictures can be moved together.
    QString written = path;
    if (QDir::isAbsolutePath(path)) {
        const QString relative = QDir(folder).relativeFilePath(path);
        // With the list in /m, /m/a.png becomes a.png, while /n/b.png would become ../n/b.png and
        // so stays absolute. A path on another drive has no relative form and stays absolute too.
        if (!relative.startsWith(QLatin1String("../")) && relative != u".." && !QDir::isAbsolutePath(relative))
            written = relative;
    }
    const QByteArray bytes = QFile::encodeName(written);
    // A line break would split the line, and a blank at the end would be trimmed away on reading,
    // so the name would come back changed. The empty test stands first because back() needs a
    // byte.
    if (bytes.isEmpty() || bytes.contains('\n') || bytes.contains('\r') || bytes.contains('\0') ||
        IsBlank(bytes.back()))
        throw EListFile(QStringLiteral("a list line cannot hold the file name '%1'").arg(path), 0);
    // A relative name that would read as a comment or lose its leading
    // blanks starts from the folder explicitly.
    if (!QDir::isAbsolutePath(written) && (bytes[0] == '#' || IsBlank(bytes[0])))
        return "./" + bytes;
    return bytes;
}

}  // namespace

std::int64_t TMovieList::FrameCount() const
{
    // Summed in 64 bits, as many 32-bit counts can pass the 32-bit range. A negative count adds
    // nothing.
    std::int64_t frames = 0;
    for (const TListEntry& e : entries)
        frames += std::max<std::int32_t>(e.count, 0);
    return frames;
}

namespace movielist {

bool ParseDecimal(std::string_view field, double& value)
{
    // The permitted characters leave out letters, so "inf", "nan" and exponents are refused before
    // the conversion.
    if (field.empty() || field.size() > 32 ||
        !std::all_of(field.begin(), field.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+'; }))
        return false;
    const auto [end, error] = std::from_chars(field.data() + (field[0] == '+' ? 1 : 0), field.data() + field.size(), value,
                                              std::chars_format::fixed);
    // The conversion must use up the field: "1.2.3" stops at the second point and is refused.
    return error == std::errc() && end == field.data() + field.size() && std::isfinite(value);
}

bool LooksLikeCount(std::string_view field)
{
    return LooksLikeNumber(field);
}

// Returns an empty text and sets count when the field is valid; otherwise returns the message and
// leaves count alone.
std::string CountProblem(std::string_view field, std::int32_t& count)
{
    long long n = 0;
    if (!ParseWhole(field, 0, kMaxCount, n))
        return "COUNT must be a whole number from 0 to " + std::to_string(kMaxCount) + ", not '" + std::string(field) +
               "'";
    count = std::int32_t(n);
    return {};
}

// Wider than what ParseSeconds accepts: "1.2.3s" looks like seconds and fails there, so Picture
// reports it instead of taking it for part of a file name. Without a digit, as in "s" or ".s", it
// is no time.
bool LooksLikeSeconds(std::string_view field)
{
    return field.size() > 1 && field.back() == 's' &&
           std::any_of(field.begin(), field.end() - 1, [](char c) { return c >= '0' && c <= '9'; }) &&
           std::all_of(field.begin(), field.end() - 1, [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

// Works in whole microseconds, so that a decimal such as 0.1 is exact and the rounding to frames
// does not depend on binary fractions.
std::optional<std::int64_t> ParseSeconds(std::string_view field)
{
    if (!LooksLikeSeconds(field))
        return std::nullopt;
    field.remove_suffix(1);
    const std::size_t point = field.find('.');
    const std::string_view whole = field.substr(0, point);
    const std::string_view fraction = point == std::string_view::npos ? std::string_view() : field.substr(point + 1);
    // Up to 10^9 seconds, far beyond any movie: the frames then still fit
    // in 64 bits at any rate.
    if (whole.size() > 9 || fraction.size() > 6 || fraction.find('.') != std::string_view::npos ||
        (whole.empty() && fraction.empty()))
        return std::nullopt;
    std::int64_t micros = 0;
    for (const char c : whole)
        micros = micros * 10 + (c - '0');
    micros *= 1'000'000;
    // The first decimal is worth 100,000 microseconds, the next a tenth of that: 2.5s gives
    // 2,000,000 + 5 * 100,000 = 2,500,000.
    std::int64_t unit = 100'000;
    for (const char c : fraction) {
        micros += (c - '0') * unit;
        unit /= 10;
    }
    return micros;
}

std::int64_t FramesOfSeconds(std::int64_t micros, int fps)
{
    if (micros <= 0 || fps <= 0)
        return 0;
    // Rounds to the nearest frame, halves up: 2.5 s at 25 fps is 62.5 frames, computed as
    // 126,000,000 / 2,000,000 = 63. A time above zero gets at least one frame, so a very short
    // picture does not vanish.
    return std::max<std::int64_t>(1, (micros * fps * 2 + 1'000'000) / 2'000'000);
}

QString DurationText(std::int64_t frames, int fps)
{
    if (fps <= 0)
        return {};
    const double seconds = double(frames) / fps;
    // From 59.95 on, one decimal would round up to "60.0 s", so the minutes form starts there with
    // 1:00.
    if (seconds < 59.95)
        return QString::number(seconds, 'f', seconds < 1 ? 2 : 1) + QStringLiteral(" s");
    // Whole seconds, to the nearest.
    const std::int64_t whole = (frames * 2 + fps) / (2 * std::int64_t(fps));
    // For 3725 seconds this is "2:05", which is right just below an hour; the form with hours then
    // gives 1:02:05, with the minutes padded.
    const QString mss = QStringLiteral("%1:%2").arg(whole / 60 % 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
    if (whole < 3600)
        return mss;
    return QStringLiteral("%1:%2:%3")
        .arg(whole / 3600)
        .arg(whole / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(whole % 60, 2, 10, QLatin1Char('0'));
}

// The match is case-sensitive, and fourcc is left as it was when the name is unknown.
bool CodecFourcc(const QString& name, DWORD& fourcc)
{
    for (const auto& [n, f] : kCodecs)
        if (name == QLatin1String(n)) {
            fourcc = f;
            return true;
        }
    return false;
}

// A code that is not in the table is named raw.
QString CodecName(DWORD fourcc)
{
    for (const auto& [n, f] : kCodecs)
        if (fourcc == f)
            return QString::fromLatin1(n);
    return QStringLiteral("raw");
}

// Splits at line feeds and leaves a carriage return for the parser to trim. Empty lines and
// comments are counted too, so the numbers in errors match a text editor's. A last line without a
// line feed is still read.
TMovieList Parse(const QByteArray& text, const std::string& shown, const QString& folder, int fps)
{
    Parser parser(shown, folder, fps);
    const std::string_view all(text.constData(), std::size_t(text.size()));
    std::size_t number = 0;
    for (std::size_t at = 0; at < all.size();) {
        std::size_t eol = all.find('\n', at);
        if (eol == std::string_view::npos)
            eol = all.size();
        parser.Line(all.substr(at, eol - at), ++number);
        at = eol + 1;
    }
    return parser.Finish();
}

// The name "-" reads standard input, whose relative paths then start from the current folder
// instead of the list's own.
TMovieList Read(const QString& fileName, int fps)
{
    const bool fromStdin = fileName == u"-";
    std::string shown = "standard input";
    if (!fromStdin) {
        shown = "'";
        shown += fileName.toStdString();
        shown += '\'';
    }
    std::FILE* f = fromStdin ? stdin : std::fopen(QFile::encodeName(fileName).constData(), "rb");
    if (!f)
        throw EListFile(QString::fromStdString("cannot read the list " + shown + ": " + std::strerror(errno)), 0);
    QByteArray text;
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
        text.append(buffer, qsizetype(n));
    const bool readFailed = std::ferror(f) != 0;
    // Kept before fclose, which may set errno itself.
    const int readErrno = errno;
    // Standard input was not opened here and stays open.
    if (!fromStdin)
        std::fclose(f);
    if (readFailed)
        throw EListFile(QString::fromStdString("cannot read the list " + shown + ": " + std::strerror(readErrno)), 0);
    const QString folder = fromStdin ? QDir::currentPath() : QFileInfo(fileName).absolutePath();
    return Parse(text, shown, folder, fps);
}

// Values the list gives replace those in `into`, and the rest stay as they are. Marks already set
// in `given` are not cleared.
void MergeGivenSettings(const TMovieList& list, TMovieSettings& into, TSettingsGiven& given)
{
    const TMovieSettings& s = list.settings;
    const TSettingsGiven& g = list.given;
    const auto take = [](bool gave, bool& mark, auto& to, const auto& from) {
        if (gave) {
            to = from;
            mark = true;
        }
    };
    take(g.framesPerSecond, given.framesPerSecond, into.framesPerSecond, s.framesPerSecond);
    take(g.size, given.size, into.width, s.width);
    take(g.size, given.size, into.height, s.height);
    take(g.depth, given.depth, into.depth, s.depth);
    take(g.codec, given.codec, into.codec, s.codec);
    // A codec without a quality also replaces the quality, by none: an earlier value was meant for
    // another codec and may lie outside the new one's range.
    take(g.quality || g.codec, given.quality, into.quality, s.quality);
    take(g.placement, given.placement, into.placement, s.placement);
    take(g.background, given.background, into.background, s.background);
    take(g.soundtrack, given.soundtrack, into.soundtrack, s.soundtrack);
    take(g.audioEnd, given.audioEnd, into.audioEnd, s.audioEnd);
    take(g.audioFade, given.audioFade, into.audioFade, s.audioFade);
    take(g.crossfade, given.crossfade, into.crossfade, s.crossfade);
    take(g.zoom, given.zoom, into.zoom, s.zoom);
}

// Writes text that Parse reads back. The version line has to come first, or the settings below it
// would be read as comments.
QByteArray Format(const TMovieList& list, const QString& folder)
{
    const TMovieSettings& s = list.settings;
    QByteArray text = QByteArray(kVersionKey.data(), qsizetype(kVersionKey.size())) + ' ' +
                      QByteArray::number(kVersion) + '\n';
    auto setting = [&](const char* key, const QByteArray& value) {
        text += "#!" + QByteArray(key) + ' ' + value + '\n';
    };
    setting("fps", QByteArray::number(s.framesPerSecond));
    if (s.width > 0 && s.height > 0)
        setting("size", QByteArray::number(s.width) + 'x' + QByteArray::number(s.height));
    setting("depth", QByteArray::number(s.depth));
    setting("codec", s.codec.toUtf8());
    if (s.quality)
        setting("quality", QByteArray::number(*s.quality));
    setting("placement", s.placement.toUtf8());
    setting("background", s.background.toUtf8());
    setting("audio-end", s.audioEnd.toUtf8());
    setting("audio-fade", QByteArray::number(s.audioFade));
    // One line for each file, which Setting joins again in the same order.
    for (const QString& file : SplitSoundtracks(s.soundtrack))
        setting("soundtrack", LinePath(file, folder));
    if (s.crossfade > 0)
        setting("crossfade", DecimalText(s.crossfade));
    if (s.zoom != 1)
        setting("zoom", DecimalText(s.zoom));
    const auto rect = [](const QRectF& r) {
        return DecimalText(r.x()) + ',' + DecimalText(r.y()) + ',' + DecimalText(r.width()) + ',' + DecimalText(r.height());
    };
    // The count is written even when it could be left out: a file named "take 2" would otherwise
    // be read as "take" for 2 frames. Counts are in frames here, also for entries read in seconds.
    for (const TListEntry& e : list.entries) {
        text += LinePath(e.path, folder) + ' ' + QByteArray::number(e.count);
        // The view stands behind the count, since PathFields takes it off the end before the count
        // is looked for.
        if (e.view)
            text += " from=" + rect(e.view->from) + " to=" + rect(e.view->to) + (e.view->ease ? " ease" : "");
        text += '\n';
    }
    return text;
}

void Write(const TMovieList& list, const QString& fileName)
{
    QByteArray text;
    // The text is made before the file is opened, so a name that no line can hold leaves an
    // existing list untouched. The error is raised again with the list's file name in front.
    try {
        text = Format(list, QFileInfo(fileName).absolutePath());
    } catch (const EListFile& e) {
        throw EListFile(QStringLiteral("Cannot save %1: %2").arg(QFileInfo(fileName).fileName(), e.Message()), 0);
    }
    // QSaveFile writes to a temporary file and replaces the old list at commit, so a failed save
    // does not leave half a list. A short write or a failed commit raises.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        throw Exception(QStringLiteral("Cannot save %1: %2").arg(QFileInfo(fileName).fileName(), file.errorString()));
}

}  // namespace movielist
