// reelwright-cli: looks up the command named by the first argument in the
// command table and runs it. A new command is a new CmdXxx.cpp file plus
// one line in the command table below.
#include "Commands.h"

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace cli {

// This table is the only place a command is registered: main searches it by name, PrintUsage lists
// its rows in this order, and PrintCommandHelp prints one row's texts. The reference returned is
// to a static object, so the rows and their strings stay valid until the program ends.
const std::vector<Command>& CommandTable()
{
    // Built once, on the first call. The fields are filled by position (name, usage, summary,
    // options, notes, run) and the first five share one type, so two swapped texts still compile.
    // The printing code relies on a few rules: summary has at least one character and no final
    // full stop, options ends with a newline, and notes is "" rather than null. Adjacent literals
    // join with nothing between them, so each piece carries its own newline or blank. The ranges
    // and defaults quoted for make repeat those in its option parser, so both have to change
    // together.
    static const std::vector<Command> table = {
        {"info", "[--json] MOVIE", "describe the streams of a movie or a WAVE file",
         "  MOVIE              an AVI or WAVE file, or a movie FFmpeg reads (MP4, MOV,\n"
         "                     MKV, WebM ...)\n"
         "  --json             the same facts as a JSON document\n",
         "", RunInfo},
        {"frame", "MOVIE N OUT.bmp", "save frame N of the movie as a 24-bit BMP file",
         "  MOVIE              an AVI file, or a movie FFmpeg reads (MP4, MOV, MKV ...)\n"
         "  N                  the frame: the video stream's own number, 0 for the first\n"
         "                     frame of most movies\n"
         "  OUT.bmp            the file to write\n",
         "", RunFrame},
        {"make",
         "-o OUT.avi [--fps N] [--size WxH] [--depth 1|4|8|24] [--codec raw|mjpeg|h264|ffv1|vp9] "
         "[--quality N] [--fit stretch|fit|fill|none] [--no-stretch] [--background COLOR] "
         "[--crossfade SECONDS] [--zoom FACTOR] [--wav FILE]... [--audio-end trim|keep|fit] "
         "[--audio-fade SECONDS] [--audio-bitrate KBITS] [--list FILE] [--quiet] [IMAGE[:COUNT] ...]",
         "build a movie from pictures (BMP, JPEG, GIF, PNG, WebP, TIFF, HEIC, AVIF)",
         "  -o OUT.avi         the movie to write (the name is used as given); its\n"
         "                     extension decides the container: .mp4/.m4v (H.264,\n"
         "                     the default, with AAC sound), .mov (H.264 or mjpeg,\n"
         "                     AAC), .mkv (h264, mjpeg or ffv1; AAC, FLAC with\n"
         "                     ffv1), .webm (VP9, the default, with Opus); an MP3\n"
         "                     soundtrack that is not cut stays MP3 in .mp4/.mkv;\n"
         "                     any other name AVI (every codec and depth)\n"
         "  --fps N            frames per second, 1 to 100 (default 24)\n"
         "  --size WxH         the frame size (default: the first image's size)\n"
         "  --depth 1|4|8|24   bits per pixel (default 24)\n"
         "  --codec raw|mjpeg|h264|ffv1|vp9\n"
         "                     how the frames are stored: raw uncompressed (the AVI\n"
         "                     default; h264 outside AVI, vp9 in WebM),\n"
         "                     mjpeg Motion JPEG, h264 H.264 (libx264; B-frames\n"
         "                     outside AVI), ffv1 FFV1 lossless, vp9 VP9 (WebM\n"
         "                     only); the codecs need --depth 24\n"
         "  --quality N        the codec's own quality figure, lower is better:\n"
         "                     h264: the CRF, 0 to 51 (default 23);\n"
         "                     mjpeg: the quantiser scale, 1 to 31 (default 3),\n"
         "                     as ffmpeg's -q:v; raw, ffv1 and vp9 take none\n"
         "  --fit stretch|fit|fill|none\n"
         "                     how each image is placed in the frame: stretch scales\n"
         "                     it to the whole frame (default); fit shows it whole,\n"
         "                     centred, on the background colour; fill covers the\n"
         "                     frame, centred, cutting off what sticks out; none\n"
         "                     draws it at its own size at the top-left corner\n"
         "  --no-stretch       the same as --fit none\n"
         "  --background COLOR the colour around a fitted image: a name such as\n"
         "                     white or darkgray, or #RRGGBB (default black)\n"
         "  --crossfade SECONDS\n"
         "                     the end of each image's run blends into the next\n"
         "                     image over that long (at most the run's frames - 1;\n"
         "                     default 0, a cut); the movie keeps its length\n"
         "  --zoom FACTOR      each image's run zooms in about its centre, to the\n"
         "                     middle 1/FACTOR at its last frame, 1 to 10 (default 1)\n"
         "  --wav FILE         the soundtrack: a .wav file, or music (.mp3, .flac,\n"
         "                     .ogg, .oga, .opus, .m4a, .aac, .wma, .ac3, .mp2, .aif,\n"
         "                     .aiff): MP3 is stored as its frames, the others as\n"
         "                     16-bit PCM; repeated, the files play one after the\n"
         "                     other (decoded, at the first one's rate and channels)\n"
         "  --audio-end trim|keep|fit\n"
         "                     a soundtrack longer than the pictures: trim ends it\n"
         "                     with the last picture, fading out (default; decoded\n"
         "                     to 16-bit PCM); keep stores all of it; fit scales\n"
         "                     every image's COUNT so the pictures last as long as\n"
         "                     the soundtrack. A shorter one ends in silence\n"
         "  --audio-fade SECONDS\n"
         "                     trim's linear fade-out, ending at the movie's end,\n"
         "                     0 to 60 (default 2; 0 cuts)\n"
         "  --audio-bitrate KBITS\n"
         "                     the AAC sound of an MP4, MOV or MKV movie and the\n"
         "                     Opus sound of a WebM movie, 16 to 512 kbit/s\n"
         "                     (default 128, stereo)\n"
         "  --list FILE        read images from FILE ('-': standard input), one\n"
         "                     'PATH [COUNT]' a line (see below); may be repeated\n"
         "  --quiet            no progress on the terminal\n"
         "  IMAGE[:COUNT]      a picture (BMP, JPEG, GIF, PNG, WebP, TIFF, HEIC/HEIF or\n"
         "                     AVIF) that fills COUNT frames (default 1); COUNT may be\n"
         "                     seconds: IMAGE:3s, IMAGE:2.5s\n",
         "Images from the command line and from lists go into the movie in the order\n"
         "given, at most 10000000 frames in all.\n"
         "\n"
         "With --codec h264 a key frame comes every 10 seconds of movie; Motion JPEG\n"
         "and FFV1 frames are all key frames. A picture that fills several frames is\n"
         "encoded once by mjpeg and ffv1. A codec the system's libavcodec lacks is\n"
         "an error naming it (exit status 1).\n"
         "\n"
         "An MP4, MOV or MKV movie is written through FFmpeg's libavformat, H.264 as\n"
         "yuv420p, High profile, tagged BT.709 from 720 lines up and BT.601 below;\n"
         "an MP4 or MOV has its index first (faststart). A codec or depth the\n"
         "container cannot hold (raw or FFV1 in MP4, 1/4/8-bit frames outside AVI)\n"
         "is refused before anything is written (exit status 1).\n"
         "\n"
         "A list line holds PATH or PATH COUNT. Blanks at either end of a line are\n"
         "dropped; blank lines and lines whose first character is '#' are skipped.\n"
         "When a line has more than one blank-separated field and the last is a\n"
         "whole number, that number is COUNT and the text before it is PATH;\n"
         "otherwise the whole line is PATH, with COUNT 1. So PATH may contain blanks,\n"
         "but not at its ends, and a path ending in ' 12' needs its count written\n"
         "after it. COUNT is 0 to 10000000; a line with a COUNT outside that range\n"
         "is an error naming the line's number (exit status 1).\n"
         "\n"
         "A COUNT written as seconds (3s, 2.5s, up to six decimals) is that long at\n"
         "the movie's frame rate, rounded to whole frames (at least one): the rate\n"
         "of --fps, else of the list's fps line, else 24, wherever they stand.\n"
         "\n"
         "A line may end in the path of its image's view: PATH COUNT\n"
         "from=X,Y,W,H to=X,Y,W,H [ease], rectangles in the image's pixels (upright)\n"
         "that the view moves between over the run, evenly or, with ease, slowly at\n"
         "both ends; it takes the place of --zoom for that image. A rectangle outside\n"
         "its image is an error (exit status 1) and nothing is written.\n",
         RunMake},
        {"extract", "MOVIE FIRST LAST BASE [--format bmp|jpg|gif|png] [--digits N] [--overwrite] [--quiet]",
         "save frames FIRST..LAST as BASE<number>.<format>",
         "  MOVIE              an AVI file, or a movie FFmpeg reads (MP4, MOV, MKV ...)\n"
         "  FIRST LAST         the frames to save, counted from 0\n"
         "  BASE               the start of every file name: BASE, the frame number\n"
         "                     and the extension\n"
         "  --format bmp|jpg|gif|png\n"
         "                     24-bit BMP (default), JPEG at quality 90, GIF in 216\n"
         "                     fixed colours, or PNG\n"
         "  --digits N         pad the frame numbers with zeros to N digits (0 to 10)\n"
         "  --overwrite        replace files of the same names; without it nothing is\n"
         "                     written when any of them exists\n"
         "  --quiet            no progress on the terminal\n",
         "A frame that cannot be decoded writes no file: the other frames are written,\n"
         "the frames that could not be decoded are named at the end, and the exit\n"
         "status is 1.\n",
         RunExtract},
    };
    return table;
}

namespace {

// The stream is a parameter because the same text serves two purposes: asked for, it is the
// program's output and goes to stdout; after a mistake it goes to stderr, where it does not mix
// with output being piped.
void PrintUsage(std::FILE* to)
{
    std::fprintf(to, "Usage: reelwright-cli COMMAND [ARGUMENTS]\n\nCommands:\n");
    for (const Command& c : CommandTable()) {
        // Name and arguments are joined first so that the padding below applies to both as one
        // column.
        const std::string head = std::string(c.name) + " " + c.usage;
        // The width of 30 pads but never cuts. "info [--json] MOVIE" has 19 characters and gets 11
        // blanks, so its summary lines up with frame's; the much longer head of make runs on, and
        // its summary follows after a single blank.
        std::fprintf(to, "  %-30s %s\n", head.c_str(), c.summary);
    }
    // The three statuses are the contract every run function follows and main passes on unchanged,
    // so a new status needs a change here too.
    std::fprintf(to,
                 "\n'reelwright-cli COMMAND --help' describes a command; --version prints the version.\n"
                 "Exit status: 0 done, 1 failed (the reason is printed), 2 bad usage.\n");
}

// Writes to stdout, since it runs only when help was asked for.
void PrintCommandHelp(const Command& c)
{
    // The summary is stored in lower case for the usage list; here its first letter is raised and
    // a full stop added, so "describe the streams of a movie or a WAVE file" prints as a sentence.
    // An empty summary would make summary + 1 point past its terminator.
    std::printf("Usage: reelwright-cli %s %s\n\n%c%s.\n\n%s", c.name, c.usage, std::toupper(c.summary[0]),
                c.summary + 1, c.options);
    // main handles these two options for every command, so they are printed here instead of being
    // repeated in each row. They continue the row's option list directly, with descriptions
    // starting at the same column, 21 characters in.
    std::printf("  --help             this text\n"
                "  --version          the program's version\n");
    // Looks at the first character, so "" prints neither the notes nor the blank line before them.
    if (*c.notes)
        std::printf("\n%s", c.notes);
}

void PrintVersion()
{
    // The macro has to expand to a C string, because it is passed for %s.
    std::printf("reelwright-cli %s\n", REELWRIGHT_VERSION);
}

}  // namespace

}  // namespace cli

int main(int argc, char** argv)
{
    // Under a file-size limit (ulimit -f, a quota) a write past it then
    // fails with EFBIG, which the failing command reports with its file,
    // instead of the signal killing the program mid-save.
    std::signal(SIGXFSZ, SIG_IGN);
    // This must come before argv[1] is used: with no arguments that pointer is null, and a
    // std::string cannot be made from it. A missing command counts as bad usage.
    if (argc < 2) {
        cli::PrintUsage(stderr);
        return 2;
    }
    const std::string name = argv[1];
    // These words are recognised before the table is searched, so a command with one of these
    // names could never run. Further arguments are ignored: "help make" prints the general usage,
    // not make's help.
    if (name == "help" || name == "--help" || name == "-h") {
        cli::PrintUsage(stdout);
        return 0;
    }
    if (name == "--version") {
        cli::PrintVersion();
        return 0;
    }
    for (const cli::Command& c : cli::CommandTable()) {
        // The whole name must match, in the same case; "mak" or "Make" ends at the unknown-command
        // message.
        if (name == c.name) {
            // Skips the program and command names: "make -o a.avi x.png" gives "-o", "a.avi",
            // "x.png". With a command alone both pointers are equal and the list is empty.
            const cli::Args args(argv + 2, argv + argc);
            // Asking for help or the version wins over everything else on
            // the line, wherever it stands.
            auto asks = [&](const char* a, const char* b) {
                // Compares whole arguments without knowing which options take a value, so "make -o
                // --help" prints the help. A file really called -h has to be given as ./-h.
                return std::any_of(args.begin(), args.end(), [&](const std::string& s) { return s == a || s == b; });
            };
            // Tested before --version, so help wins when both are present, in either order.
            if (asks("--help", "-h")) {
                cli::PrintCommandHelp(c);
                return 0;
            }
            // The version has no short form; the same spelling fills both parameters.
            if (asks("--version", "--version")) {
                cli::PrintVersion();
                return 0;
            }
            // The library is opened only around a command that really runs, not for help or the
            // version.
            AVIFileInit();
            // The status is kept so that AVIFileExit can run before returning. Handles in the
            // command's local FileRef, StreamRef and FrameRef objects are released as it returns,
            // hence before the library closes. There is no try block here, so a command has to
            // turn its failures into a status; an exception leaving it would skip AVIFileExit.
            const int status = c.run(args);
            AVIFileExit();
            return status;
        }
    }
    // Reached only when no row matched. An option placed before the command also ends here: in
    // "--quiet make" the name looked up is "--quiet". The quotes make an empty name visible.
    std::fprintf(stderr, "reelwright-cli: unknown command '%s'\n\n", name.c_str());
    cli::PrintUsage(stderr);
    return 2;
}
