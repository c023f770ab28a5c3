// The list file: what its lines mean, the settings header, old lists
// without one, and the errors that name a line.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "MovieList.h"

namespace {

// Feeds list texts to the movielist parser and compares the entries, settings and error messages
// that come out. ParseList fixes the label and the base folder, so tests can expect exact messages
// and absolute paths; ListError runs the same parse and turns an EListFile into its message. The
// writing test goes the other way: Write puts a list into a temporary folder, the raw text is
// checked, and Read must give back equal values. The seconds tests follow a duration from its text
// to whole frames at the list's rate. Each test builds its own list, so their order does not
// matter.
TMovieList ParseList(const QByteArray& text)
{
    return movielist::Parse(text, "'pics.rwlist'", QStringLiteral("/home/me/lists"));
}

// The message of the error a list's text raises; empty when it reads.
std::string ListError(const QByteArray& text)
{
    // Only EListFile is caught; another exception would leave the helper and fail the test. An
    // empty result therefore means that the text was read, which the longest-duration check in
    // BadSecondsAreNamed relies on.
    try {
        ParseList(text);
    } catch (const EListFile& e) {
        return e.what();
    }
    return {};
}

TEST(MovieListFile, OldListsReadAsBefore)
{
    // No version line: every "#" line is a comment, "#!" ones included, and
    // relative paths stay as given (the current folder's).
    const TMovieList list = ParseList("#!fps 5\n  a.jpg  \r\nholiday photos/beach 01.jpg 24\n\n# title\ntake 2 1\n"
                                      "b.jpg\t0\n");
    // Seven lines give four entries: the two "#" lines and the blank one add nothing. The assert
    // stops the test here, because the indexing below would run past a shorter vector.
    ASSERT_EQ(list.entries.size(), 4u);
    // The spaces around the name and the carriage return before the line feed are not part of it.
    EXPECT_EQ(list.entries[0].path, "a.jpg");
    // A line without a count stands for one frame.
    EXPECT_EQ(list.entries[0].count, 1);
    EXPECT_EQ(list.entries[1].path, "holiday photos/beach 01.jpg");
    EXPECT_EQ(list.entries[1].count, 24);
    // Only the last number is the count: "take 2 1" is the name "take 2" shown for 1 frame.
    EXPECT_EQ(list.entries[2].path, "take 2");
    // A tab separates name and count as a space does, and 0 is a valid count that still keeps its
    // entry.
    EXPECT_EQ(list.entries[3].count, 0);
    // 24 is the default rate. The "#!fps 5" line must change neither the rate nor its given flag,
    // as there is no version line above it.
    EXPECT_EQ(list.settings.framesPerSecond, 24);
    EXPECT_FALSE(list.given.framesPerSecond);
    // The sum of the counts: 1 + 24 + 1 + 0.
    EXPECT_EQ(list.FrameCount(), 26);
}

TEST(MovieListFile, HeaderGivesTheSettingsAndPathsFollowTheList)
{
    // With the version line first, "#!" lines are settings, while "# a comment" is still skipped
    // and adds no entry.
    const TMovieList list = ParseList("#!reelwright-list 1\n#!fps 12\n#!size 320x240\n#!depth 24\n#!codec h264\n"
                                      "#!quality 30\n#!placement fit\n#!background #102030\n"
                                      "#!soundtrack music/song one.wav\n# a comment\nbeach.jpg 3\n/srv/x.bmp\n");
    const TMovieSettings& s = list.settings;
    EXPECT_EQ(s.framesPerSecond, 12);
    EXPECT_EQ(s.width, 320);
    EXPECT_EQ(s.height, 240);
    EXPECT_EQ(s.codec, "h264");
    EXPECT_EQ(s.quality, 30);
    EXPECT_EQ(s.placement, "fit");
    EXPECT_EQ(s.background, "#102030");
    // The soundtrack is resolved against the list's folder like a picture, and the space in its
    // name is kept.
    EXPECT_EQ(s.soundtrack, "/home/me/lists/music/song one.wav");
    // The given flags tell a setting that the list states from one left at its default, which the
    // value alone cannot show when the two are equal.
    EXPECT_TRUE(list.given.size && list.given.codec && list.given.soundtrack);
    EXPECT_TRUE(list.given.framesPerSecond);
    ASSERT_EQ(list.entries.size(), 2u);
    EXPECT_EQ(list.entries[0].path, "/home/me/lists/beach.jpg");
    // An absolute path is not joined to the list's folder.
    EXPECT_EQ(list.entries[1].path, "/srv/x.bmp");
}

TEST(MovieListFile, BadLinesAreNamed)
{
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"a.jpg\nb.jpg -2\n", "list 'pics.rwlist', line 2: COUNT must be a whole number from 0 to 10000000, not '-2'"},
        {"#!reelwright-list 2\na.jpg\n",
         "list 'pics.rwlist', line 1: written by a newer version of Reelwright (list version 2; this one reads "
         "version 1)"},
        {"#!reelwright-list one\n", "list 'pics.rwlist', line 1: not a list version: 'one'"},
        {"#!reelwright-list 1\n#!fps 0\n", "list 'pics.rwlist', line 2: fps takes 1 to 100 frames per second, not '0'"},
        {"#!reelwright-list 1\n#!size 320\n", "list 'pics.rwlist', line 2: size must be WIDTHxHEIGHT, not '320'"},
        {"#!reelwright-list 1\n\n#!depth 16\n", "list 'pics.rwlist', line 3: depth must be 1, 4, 8 or 24, not '16'"},
        {"#!reelwright-list 1\n#!codec divx\n",
         "list 'pics.rwlist', line 2: codec must be raw, mjpeg, h264, ffv1 or vp9, not 'divx'"},
        {"#!reelwright-list 1\n#!quality 3\n#!codec ffv1\n", "list 'pics.rwlist', line 2: the codec ffv1 takes no quality"},
        {"#!reelwright-list 1\n#!codec mjpeg\n#!quality 40\n",
         "list 'pics.rwlist', line 3: quality for the codec mjpeg is 1 to 31, not 40"},
        {"#!reelwright-list 1\n#!placement centre\n",
         "list 'pics.rwlist', line 2: placement must be stretch, fit, fill or none, not 'centre'"},
        {"#!reelwright-list 1\n#!background nocolour\n",
         "list 'pics.rwlist', line 2: background must be a colour name or #RRGGBB, not 'nocolour'"},
        {"#!reelwright-list 1\n#!title Summer\n", "list 'pics.rwlist', line 2: unknown setting 'title'"},
        {"#!reelwright-list 1\n#!crossfade -1\n", "list 'pics.rwlist', line 2: crossfade takes 0 to 3600 seconds, not '-1'"},
        {"#!reelwright-list 1\n#!zoom 0.5\n", "list 'pics.rwlist', line 2: zoom takes a factor from 1 to 10, not '0.5'"},
        {"#!reelwright-list 1\n#!zoom 11\n", "list 'pics.rwlist', line 2: zoom takes a factor from 1 to 10, not '11'"},
        {"#!reelwright-list 1\na.jpg 5 from=0,0,0,10 to=0,0,10,10\n",
         "list 'pics.rwlist', line 2: a path is from=X,Y,W,H to=X,Y,W,H with X, Y at least 0 and W, H above 0, not "
         "'from=0,0,0,10 to=0,0,10,10'"},
        {"#!reelwright-list 1\na.jpg 5 from=-1,0,5,10 to=0,0,10,10 ease\n",
         "list 'pics.rwlist', line 2: a path is from=X,Y,W,H to=X,Y,W,H with X, Y at least 0 and W, H above 0, not "
         "'from=-1,0,5,10 to=0,0,10,10'"},
        {"#!reelwright-list 1\na.jpg 5 from=1,2,3 to=0,0,10,10\n",
         "list 'pics.rwlist', line 2: a path is from=X,Y,W,H to=X,Y,W,H with X, Y at least 0 and W, H above 0, not "
         "'from=1,2,3 to=0,0,10,10'"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ListError(c.text), c.error) << c.text;
    // The length is given because a plain C string would end at the NUL. The 13 bytes are 6 for
    // "a.jpg" with its line feed and 7 for the second line.
    EXPECT_EQ(ListError(QByteArray("a.jpg\nb\0.jpg\n", 13)),
              "list 'pics.rwlist', line 2: a file name cannot hold a NUL byte");
}

TEST(MovieListFile, WrittenListReadsBackTheSame)
{
    QTemporaryDir dir;
    TMovieList list;
    list.settings.framesPerSecond = 10;
    list.settings.width = 64;
    list.settings.height = 48;
    list.settings.codec = QStringLiteral("mjpeg");
    list.settings.quality = 5;
    list.settings.placement = QStringLiteral("fill");
    list.settings.background = QStringLiteral("white");
    list.settings.soundtrack = dir.filePath(QStringLiteral("song.wav"));
    list.settings.crossfade = 0.75;
    list.settings.zoom = 1.2;
    // Under the folder, above it, a name that would read as a comment, one
    // ending in a number, and a count of 0; paths of views, eased or not,
    // with fractions, one on a name ending in a number.
    const TViewPath pan{QRectF(0, 0, 400, 225), QRectF(3600.5, 2775.25, 400, 225), false};
    // 4.125 has an exact binary form, as do the fractions of the other path, so the views can be
    // compared for equality after the trip through text.
    const TViewPath eased{QRectF(10, 20, 30, 40), QRectF(1, 2, 3, 4.125), true};
    for (const auto& [path, count, view] :
         std::vector<std::tuple<QString, int, std::optional<TViewPath>>>{{dir.filePath("a b/one.jpg"), 3, pan},
                                                                         {QStringLiteral("/elsewhere/two.bmp"), 1, {}},
                                                                         {dir.filePath("#hash.gif"), 0, {}},
                                                                         {dir.filePath("take 2"), 7, eased}})
        list.entries.push_back({path, count, nullptr, view});
    // The list is saved in the folder that holds most of its files; that is why their paths are
    // expected in relative form below.
    const QString file = dir.filePath(QStringLiteral("holiday.rwlist"));
    movielist::Write(list, file);
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    EXPECT_TRUE(text.startsWith("#!reelwright-list 1\n"));
    // The leading line feed in the searched text ties the match to the start of a line, so an
    // absolute path ending the same way would not pass.
    EXPECT_TRUE(text.contains("\na b/one.jpg 3 from=0,0,400,225 to=3600.5,2775.25,400,225\n"));
    // The count has to be written after such a name: "take 2" alone would read back as "take" for
    // 2 frames.
    EXPECT_TRUE(text.contains("\ntake 2 7 from=10,20,30,40 to=1,2,3,4.125 ease\n"));
    EXPECT_TRUE(text.contains("\n#!crossfade 0.75\n#!zoom 1.2\n"));
    // The "./" keeps the line from starting with "#", which would make it a comment and lose the
    // entry.
    EXPECT_TRUE(text.contains("\n./#hash.gif 0\n"));
    EXPECT_TRUE(text.contains("\n#!soundtrack song.wav\n"));

    const TMovieList back = movielist::Read(file);
    EXPECT_EQ(back.settings.framesPerSecond, 10);
    EXPECT_EQ(back.settings.width, 64);
    EXPECT_EQ(back.settings.codec, "mjpeg");
    EXPECT_EQ(back.settings.quality, 5);
    EXPECT_EQ(back.settings.placement, "fill");
    EXPECT_EQ(back.settings.background, "white");
    // Written as "song.wav", it must come back as the full path, since Read resolves it against
    // the folder of the file it reads.
    EXPECT_EQ(back.settings.soundtrack, list.settings.soundtrack);
    EXPECT_EQ(back.settings.crossfade, 0.75);
    // Compared exactly: the decimal text written for 1.2 must parse to the same double.
    EXPECT_EQ(back.settings.zoom, 1.2);
    ASSERT_EQ(back.entries.size(), list.entries.size());
    for (std::size_t i = 0; i < list.entries.size(); ++i) {
        EXPECT_EQ(back.entries[i].path, list.entries[i].path);
        EXPECT_EQ(back.entries[i].count, list.entries[i].count);
        // Entries without a view are compared too, so a path that appears from nowhere also fails.
        EXPECT_EQ(back.entries[i].view, list.entries[i].view);
    }

    // A name no line can hold is refused, and the file already there stays.
    list.entries.push_back({dir.filePath("line\nbreak.jpg"), 1, nullptr, {}});
    // Reaching ADD_FAILURE means that Write accepted the name. A line feed inside a name would
    // split its entry into two lines.
    try {
        movielist::Write(list, file);
        ADD_FAILURE() << "written";
    } catch (const EListFile& e) {
        EXPECT_NE(std::string(e.what()).find("Cannot save holiday.rwlist: a list line cannot hold the file name"),
                  std::string::npos)
            << e.what();
    }
    // The list in memory has five entries by now; four in the file show that it is still the one
    // from the first Write.
    EXPECT_EQ(movielist::Read(file).entries.size(), 4u);

    // The window saves its codec by name and reads it back by name: every
    // codec AVI Parameters offers has one of its own (none falls to raw).
    for (const char* name : {"raw", "mjpeg", "h264", "ffv1", "vp9"}) {
        SCOPED_TRACE(name);
        // Set afresh for each name, so that no code is carried over from the codec before.
        DWORD fourcc = 0xffffffff;
        EXPECT_TRUE(movielist::CodecFourcc(QString::fromLatin1(name), fourcc));
        // Two names sharing one code could not both come back, so this also proves the codes
        // distinct.
        EXPECT_EQ(movielist::CodecName(fourcc), QString::fromLatin1(name));
    }
}

TEST(MovieListSeconds, CountsInSecondsBecomeFramesAtTheListsRate)
{
    struct Case {
        const char* text;
        std::vector<int> counts;
    };
    // In the third text, at 10 frames per second, 0.01s is 0.1 frame and is raised to 1, .5s is 5,
    // and 0.149999s is 1.49999 and rounds down to 1.
    const Case cases[] = {
        // No fps line: the rate the reader gives (24 here).
        {"#!reelwright-list 1\na.jpg 3s\nb.jpg 2.5s\nc.jpg 7\n", {72, 60, 7}},
        // The fps line wins, wherever it stands; 2.5 s at 25 is 62.5: up.
        {"#!reelwright-list 1\na.jpg 3s\nb.jpg 2.5s\n#!fps 25\n", {75, 63}},
        // A positive duration lasts at least a frame; 0s is none.
        {"#!reelwright-list 1\n#!fps 10\na.jpg 0.01s\nb.jpg 0s\nc.jpg .5s\nd.jpg 0.149999s\n", {1, 0, 5, 1}},
        // Old lists read seconds too; a lone "3s" is a file name.
        {"a b 1.25s\n3s\n", {30, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const TMovieList list = ParseList(c.text);
        ASSERT_EQ(list.entries.size(), c.counts.size());
        for (std::size_t i = 0; i < c.counts.size(); ++i)
            EXPECT_EQ(list.entries[i].count, c.counts[i]) << i;
    }
    // The reader's rate applies only without an fps line.
    EXPECT_EQ(movielist::Parse("x.jpg 2s\n", "'l'", "/", 30).entries[0].count, 60);
    // The list's own rate wins over the 30 passed in: 2 s at 5 gives 10 frames, not 60.
    EXPECT_EQ(movielist::Parse("#!reelwright-list 1\n#!fps 5\nx.jpg 2s\n", "'l'", "/", 30).entries[0].count, 10);
    // The written list holds frames.
    const TMovieList list = ParseList("#!reelwright-list 1\n#!fps 25\n/p/a.jpg 3s\n");
    EXPECT_TRUE(movielist::Format(list, "/p").endsWith("\na.jpg 75\n"));
    // Each pair is an entry's index and its duration in microseconds, so the 3 s are still known
    // after the count has become 75 frames.
    EXPECT_EQ(list.inSeconds, (std::vector<std::pair<std::size_t, std::int64_t>>{{0, 3'000'000}}));
}

TEST(MovieListSeconds, BadSecondsAreNamed)
{
    // A last word that looks like a malformed duration is an error; it is not taken as part of the
    // file name.
    EXPECT_EQ(ListError("#!reelwright-list 1\na.jpg 1\nb.jpg 1.2.3s\n"),
              "list 'pics.rwlist', line 3: COUNT in seconds must be like 3s or 2.5s (at most six decimals), not "
              "'1.2.3s'");
    EXPECT_NE(ListError("a.jpg 0.1234567s\n").find("line 1: COUNT in seconds"), std::string::npos);
    // Too long at the rate: named by its line, after the fps line is read.
    EXPECT_NE(ListError("#!reelwright-list 1\na.jpg 100001s\n#!fps 100\n").find("line 2: COUNT must be at most"),
              std::string::npos);
    // 100000 s at 100 frames per second is exactly the limit of 10000000 frames and still reads;
    // one second more, above, does not.
    EXPECT_EQ(ListError("#!reelwright-list 1\na.jpg 100000s\n#!fps 100\n"), "");
}

TEST(MovieListSeconds, ParsingAndShowingDurations)
{
    // Results are whole microseconds, which is why six decimals are the finest step. Digits may be
    // absent on one side of the point but not on both, and a sign, an exponent, a capital S or an
    // inner space gives no value.
    const std::pair<const char*, std::optional<std::int64_t>> parsed[] = {
        {"3s", 3'000'000}, {"2.5s", 2'500'000}, {".5s", 500'000}, {"4.s", 4'000'000}, {"0.000001s", 1},
        {"3", std::nullopt}, {"s", std::nullopt}, {".s", std::nullopt}, {"-1s", std::nullopt},
        {"3S", std::nullopt}, {"1e3s", std::nullopt}, {"1234567890s", std::nullopt}, {"3 s", std::nullopt},
    };
    for (const auto& [text, micros] : parsed)
        EXPECT_EQ(movielist::ParseSeconds(text), micros) << text;
    // The rounded value picks the form: 1439 frames at 24 are 59.96 s, shown as 1:00 and not as
    // 60.0 s. 4500 frames are 187.5 s, rounded up to 3:08. Hours run on past a day, as in
    // 25:01:01.
    const std::tuple<std::int64_t, int, const char*> shown[] = {
        {75, 25, "3.0 s"}, {1, 24, "0.04 s"}, {0, 24, "0.00 s"}, {1439, 24, "1:00"},
        {4500, 24, "3:08"}, {86400, 24, "1:00:00"}, {90061 * 25, 25, "25:01:01"},
    };
    for (const auto& [frames, fps, text] : shown)
        EXPECT_EQ(movielist::DurationText(frames, fps), text) << frames << " at " << fps;
}

}  // namespace
