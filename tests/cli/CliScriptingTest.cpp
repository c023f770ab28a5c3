// reelwright-cli as scripts and people at a terminal use it: the version
// and help of every command, picture lists for make, and progress that
// shows on a terminal only.
#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QFileInfo>
#include <QTemporaryDir>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

using testsupport::run;

// Runs the program with its standard error on a new pseudo-terminal, as
// from an interactive shell, and standard input and output on /dev/null.
// Returns what the terminal received (its line discipline turns "\n" into
// "\r\n").
testsupport::ProcessResult RunOnTerminal(const QStringList& args)
{
    std::vector<std::string> strings{REELWRIGHT_CLI};
    for (const QString& a : args)
        strings.push_back(a.toStdString());
    std::vector<char*> argv;
    for (std::string& s : strings)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    testsupport::ProcessResult result;
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        return result;
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(slave, 2);
        close(master);
        close(slave);
        close(null);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(slave);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 1000) < 0 || std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            break;
        }
        char buffer[4096];
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n > 0)
            result.err.append(buffer, n);
        else if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
            break;  // EIO: every copy of the terminal's other end is closed
    }
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

class CliScripting : public testing::Test {
protected:
    void SetUp() override
    {
        tmpdir = std::make_unique<testsupport::ScopedEnv>("TMPDIR", tmp.path().toLocal8Bit());
        Picture("red.bmp", "0xff0000");
        Picture("my red picture.bmp", "0xff0000");
        Picture("green.jpg", "0x00ff00");
        Picture("blue.gif", "0x0000ff");
    }
    QString Path(const QString& name) const { return dir.path() + u'/' + name; }
    // A 16 x 8 picture of one colour, in the format its extension names.
    void Picture(const QString& name, const char* colour)
    {
        const auto r = run("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                                      QStringLiteral("color=c=%1:size=16x8").arg(colour), "-frames:v", "1",
                                      Path(name)});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    }
    // The colour of each frame's top-left pixel, one letter a frame:
    // r, g, b or ? for anything else (ffmpeg's GIF writer dithers, so the
    // blue picture's corner is only mostly blue).
    QString FrameColours(const QString& movie)
    {
        const QByteArray all = testsupport::ffmpegVideoBgr24(movie);
        QString colours;
        for (qsizetype at = 0; at + 16 * 8 * 3 <= all.size(); at += 16 * 8 * 3) {
            const int b = quint8(all[at]), g = quint8(all[at + 1]), r = quint8(all[at + 2]);
            colours += r > 128 && g < 60 && b < 60   ? u'r'
                       : g > 128 && r < 60 && b < 60 ? u'g'
                       : b > 128 && r < 60 && g < 60 ? u'b'
                                                     : u'?';
        }
        return colours;
    }

    QTemporaryDir tmp;
    QTemporaryDir dir;
    std::unique_ptr<testsupport::ScopedEnv> tmpdir;
};

TEST_F(CliScripting, EveryCommandGivesItsVersionAndHelp)
{
    const QByteArray version = "reelwright-cli " REELWRIGHT_VERSION "\n";
    for (const QStringList& args : {QStringList{"--version"}, {"make", "--version"}, {"info", "--version"},
                                    {"frame", "--version"}, {"extract", "--version"}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const auto r = run(REELWRIGHT_CLI, args);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, version);
        EXPECT_EQ(r.err, "");
    }
    struct Case {
        QStringList args;
        const char* usage;
        const char* detail;
    };
    const Case cases[] = {
        {{"make", "--help"}, "Usage: reelwright-cli make -o OUT.avi", "--list FILE"},
        // Help wins over the rest of the line: nothing is made.
        {{"make", "-o", Path("out.avi"), Path("red.bmp"), "--help"}, "Usage: reelwright-cli make", "--quiet"},
        {{"info", "-h"}, "Usage: reelwright-cli info [--json] MOVIE", "--json"},
        {{"frame", "--help"}, "Usage: reelwright-cli frame MOVIE N OUT.bmp", "OUT.bmp"},
        {{"extract", "--help"}, "Usage: reelwright-cli extract MOVIE FIRST LAST BASE", "--digits N"},
        {{"--help"}, "Usage: reelwright-cli COMMAND", "extract MOVIE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const auto r = run(REELWRIGHT_CLI, c.args);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_TRUE(r.out.startsWith(c.usage)) << r.out.toStdString();
        EXPECT_TRUE(r.out.contains(c.detail)) << r.out.toStdString();
        EXPECT_EQ(r.err, "");
    }
    EXPECT_FALSE(QFileInfo::exists(Path("out.avi")));
}

TEST_F(CliScripting, MakeReadsPicturesAndCountsFromALists)
{
    // Comments, blank lines, blanks around fields, a name with blanks, a
    // CRLF ending, a count of 0 and a line without a count.
    const QByteArray list = "# the title, then the rest\n"
                            "\n"
                            "   \t\n" +
                            Path("red.bmp").toUtf8() + " 2\n  " + Path("my red picture.bmp").toUtf8() +
                            " \t 3\r\n" + Path("green.jpg").toUtf8() + "\n" + Path("blue.gif").toUtf8() +
                            " 0\n";
    testsupport::writeFile(Path("list.txt"), list);
    // Lists and pictures on the command line keep the order given.
    auto r = run(REELWRIGHT_CLI, {"make", "-o", Path("file.avi"), "--list", Path("list.txt"), Path("blue.gif:2")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(FrameColours(Path("file.avi")), "rrrrrgbb");

    r = run(REELWRIGHT_CLI, {"make", "-o", Path("stdin.avi"), "--list", "-"}, list);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(FrameColours(Path("stdin.avi")), "rrrrrg");
}

TEST_F(CliScripting, MakeRefusesABadListBeforeWriting)
{
    const QByteArray red = Path("red.bmp").toUtf8();
    struct Case {
        QStringList args;
        QByteArray list;
        int exitCode;
        QByteArray message;
    };
    const Case cases[] = {
        {{"--list", Path("list.txt")}, "# pictures\n" + red + "\n" + red + " -2\n", 1,
         "list '" + Path("list.txt").toUtf8() + "', line 3: COUNT must be a whole number from 0 to 10000000, not '-2'"},
        {{"--list", "-"}, red + " 99999999999\n", 1, "list standard input, line 1: COUNT"},
        {{"--list", "-"}, red + " 10000001\n", 1, "line 1: COUNT"},
        {{"--list", "-"}, "\n" + red + QByteArray("\0x 1\n", 5), 1, "line 2: a file name cannot hold a NUL byte"},
        {{"--list", "-"}, "# nothing here\n\n", 1, "the list names no image"},
        {{"--list", Path("missing.txt")}, "", 1, "cannot read the list '" + Path("missing.txt").toUtf8() +
                                                     "': No such file or directory"},
        {{"--list", dir.path()}, "", 1, "cannot read the list"},
        {{"--list"}, "", 2, "Usage: reelwright-cli make"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list.toStdString());
        if (c.args.contains(Path("list.txt")))
            testsupport::writeFile(Path("list.txt"), c.list);
        const auto r = run(REELWRIGHT_CLI, QStringList{"make", "-o", Path("out.avi")} + c.args, c.list);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_TRUE(r.err.contains(c.message)) << r.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(Path("out.avi")));
    }
}

TEST_F(CliScripting, ProgressShowsOnATerminalOnly)
{
    const QStringList make{"make", "-o", Path("out.avi"), Path("red.bmp:3"), Path("green.jpg:2")};
    auto r = RunOnTerminal(make);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The first frame's report always shows; the last report ends the line.
    EXPECT_TRUE(r.err.startsWith("\rframes 1/5 (10%)")) << r.err.toStdString();
    EXPECT_TRUE(r.err.endsWith("\rframes 5/5, saving (100%)\r\n")) << r.err.toStdString();

    const QStringList extract{"extract", Path("out.avi"), "0", "4", Path("f")};
    r = RunOnTerminal(extract);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.startsWith("\rframes 1/5 (20%)")) << r.err.toStdString();
    EXPECT_TRUE(r.err.endsWith("\rframes 5/5 (100%)\r\n")) << r.err.toStdString();

    // Quiet on a terminal, and silent into a pipe (the pictures of the
    // first run are replaced).
    const QStringList again = extract + QStringList{"--overwrite"};
    for (const QStringList& args : {make + QStringList{"--quiet"}, again + QStringList{"--quiet"}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        r = RunOnTerminal(args);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.err, "");
    }
    for (const QStringList& args : {make, again}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        r = run(REELWRIGHT_CLI, args);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
    }

    // A failure after some progress gets a line of its own.
    ASSERT_TRUE(QDir(dir.path()).mkdir("g3.bmp"));
    r = RunOnTerminal({"extract", Path("out.avi"), "0", "4", Path("g")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.startsWith("\rframes 1/5 (20%)")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("\r\nreelwright-cli: Impossible de cr")) << r.err.toStdString();
}

}  // namespace

namespace {

// info names a compressed soundtrack's codec beside its format tag, as it
// names the video's codec beside its fourcc.
TEST_F(CliScripting, InfoNamesTheSoundsCodec)
{
    struct Case {
        const char* codec;
        const char* text;
        const char* json;  // the codec in --json, or null: none named
    };
    const Case cases[] = {
        {"libmp3lame", "format:  0x0055 (MP3), 1 channel, 44100 Hz", "MP3"},
        {"ac3", "format:  0x2000 (AC-3), 1 channel, 44100 Hz", "AC-3"},
        {"adpcm_ima_wav", "format:  0x0011 (IMA ADPCM), 1 channel, 44100 Hz", "IMA ADPCM"},
        {"pcm_s16le", "format:  PCM, 1 channel, 44100 Hz", "PCM"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codec);
        const QString movie = Path(QString(c.codec) + ".avi");
        const auto made = run("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "color=c=red:s=16x8:d=0.2", "-f",
                                         "lavfi", "-i", "sine=r=44100:d=0.2", "-c:v", "rawvideo", "-c:a", c.codec,
                                         movie});
        ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
        const auto text = run(REELWRIGHT_CLI, {"info", movie});
        EXPECT_EQ(text.exitCode, 0);
        EXPECT_TRUE(text.out.contains(c.text)) << text.out.toStdString();
        const auto json = run(REELWRIGHT_CLI, {"info", "--json", movie});
        EXPECT_TRUE(json.out.contains(QByteArray("\"codec\": \"") + c.json + '"')) << json.out.toStdString();
    }
}


// make --wav takes music files: an MP3's frames go into the movie as they
// are; a FLAC file's sound is decoded to the same 16-bit samples. A file of
// a music extension that holds no sound gets the design's message for a
// corrupt soundtrack.
TEST_F(CliScripting, MakeTakesMusicFilesAsSoundtracks)
{
    struct Case {
        const char* file;
        QStringList encode;
        const char* codec;      // what ffprobe finds in the movie
        QStringList compare;    // ffmpeg's output options: the same bytes from both
    };
    const Case cases[] = {
        {"music.mp3", {"-c:a", "libmp3lame", "-b:a", "96k"}, "mp3", {"-map", "0:a", "-c", "copy", "-f", "data"}},
        {"music.flac", {"-ac", "2", "-sample_fmt", "s16"}, "pcm_s16le", {"-map", "0:a", "-f", "s16le"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QString music = Path(c.file);
        auto made = run("ffmpeg", QStringList{"-v", "error", "-y", "-f", "lavfi", "-i", "sine=f=440:r=44100:d=2"}
                                      << c.encode << music);
        ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
        const QString movie = Path(QString(c.file) + ".avi");
        // Kept whole: an MP3's padding makes it a little longer than the pictures.
        const auto r = run(REELWRIGHT_CLI, {"make", "-o", movie, "--fps", "25", "--audio-end", "keep", "--wav", music,
                                            Path("red.bmp") + ":50"});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        const QJsonObject probe = testsupport::ffprobe(movie);
        bool found = false;
        for (const auto& v : probe["streams"].toArray())
            found |= v.toObject()["codec_name"].toString() == c.codec;
        EXPECT_TRUE(found) << "no " << c.codec << " stream";
        const auto from = run("ffmpeg", QStringList{"-v", "error", "-i", music} << c.compare << "-");
        const auto in = run("ffmpeg", QStringList{"-v", "error", "-i", movie} << c.compare << "-");
        ASSERT_GT(from.out.size(), 10000);
        EXPECT_TRUE(from.out == in.out) << from.out.size() << " bytes from the file, " << in.out.size()
                                        << " from the movie";
    }

    testsupport::writeFile(Path("noise.mp3"), QByteArray(5000, 'x'));
    const auto bad = run(REELWRIGHT_CLI, {"make", "-o", Path("bad.avi"), "--wav", Path("noise.mp3"), Path("red.bmp")});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_TRUE(bad.err.contains("The file could not be read, indicating a corrupt file or an unrecognized format."))
        << bad.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(Path("bad.avi")));
}

}  // namespace
