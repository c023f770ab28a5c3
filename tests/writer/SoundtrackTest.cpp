// The soundtrack's ending: the counts scaled to a soundtrack's length, the
// fade-out's ramp, and the list file's lines for both.
#include <gtest/gtest.h>

#include <numeric>

#include "MovieList.h"
#include "Soundtrack.h"

namespace {

// Checks how a movie and its sound are made to end together, on small tables with results worked
// out by hand. FitCounts shares a total number of frames among pictures in proportion to their
// counts, and FadeOut lowers the last frames of interleaved samples in place. The remaining tests
// cover the text side: names of endings, several files in one string, and their lines going
// through movielist::Parse and back through Format.
TEST(FitCounts, ScalesByOneFactorWithTheTotalExact)
{
    // Each share is rounded down, then the frames left over go one each to the largest remainders.
    // {24, 48, 24} to 10 gives 2.5, 5 and 2.5; rounding down leaves one frame, and the tie goes to
    // the earlier picture: 3, 5, 2. In the large case the product of count and total does not fit
    // 32 bits.
    const struct {
        const char* what;
        std::vector<int> counts;
        std::int64_t total;
        std::vector<int> fitted;
    } cases[] = {
        {"exact multiple", {1, 2, 3}, 12, {2, 4, 6}},
        {"largest remainders get the rest", {1, 1, 1}, 10, {4, 3, 3}},
        {"equal remainders: the earlier first", {2, 2, 2, 2}, 6, {2, 2, 1, 1}},
        {"equal halves: the earlier", {1, 3}, 6, {2, 4}},
        {"remainders by size", {1, 2}, 5, {2, 3}},
        {"shrinking", {24, 48, 24}, 10, {3, 5, 2}},
        {"zero counts stay zero", {0, 5, 0, 5}, 3, {0, 2, 0, 1}},
        {"all zero", {0, 0}, 50, {0, 0}},
        {"to no frames", {4, 4}, 0, {0, 0}},
        {"large", {10'000'000, 1}, 20'000'001, {19'999'999, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<int> got = FitCounts(c.counts, c.total);
        EXPECT_EQ(got, c.fitted);
        // Counts that are all zero have nothing to scale and stay zero, so their sum cannot reach
        // the total of 50.
        if (std::accumulate(c.counts.begin(), c.counts.end(), 0LL) > 0) {
            EXPECT_EQ(std::accumulate(got.begin(), got.end(), std::int64_t(0)), c.total);
        }
    }
}

TEST(FadeOut, RampsLinearlyToNothingAtTheEnd)
{
    // The fade counts frames, not samples, so both stereo channels of a frame get the same factor.
    // A fade longer than the sound is not shortened: with 8 over 2 frames the factors are 2/9 and
    // 1/9, so 900 becomes 200 and 100.
    const struct {
        const char* what;
        std::vector<std::int16_t> samples;
        int channels;
        std::int64_t fade;
        std::vector<std::int16_t> faded;
    } cases[] = {
        // The k-th frame before the end keeps k / (fade + 1).
        {"mono, 3 frames of 5", {1000, 1000, 1000, 1000, 1000}, 1, 3, {1000, 1000, 750, 500, 250}},
        {"stereo, per frame", {-32768, 32767, -32768, 32767}, 2, 1, {-32768, 32767, -16384, 16384}},
        {"rounds to nearest", {3, 3}, 1, 2, {2, 1}},
        {"longer than the sound", {900, 900}, 1, 8, {200, 100}},
        {"no fade", {7, 7}, 1, 0, {7, 7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // FadeOut changes the samples it is given, and the table is const, so it works on a copy.
        std::vector<std::int16_t> s = c.samples;
        FadeOut(s, c.channels, c.fade);
        EXPECT_EQ(s, c.faded);
    }
}

TEST(SoundtrackNames, EndingsAndSeveralFiles)
{
    for (TAudioEnd e : {TAudioEnd::Trim, TAudioEnd::Keep, TAudioEnd::Fit})
        EXPECT_EQ(AudioEndOfName(QString::fromLatin1(AudioEndName(e))), e);
    // Names are matched with their case.
    EXPECT_FALSE(AudioEndOfName("Trim"));
    // Spaces around a name and empty pieces are dropped; a space inside a name stays.
    EXPECT_EQ(SplitSoundtracks(" a.wav; b c.mp3 ;;"), (QStringList{"a.wav", "b c.mp3"}));
}

TEST(SoundtrackListLines, ReadWrittenAndChecked)
{
    const QByteArray text = "#!reelwright-list 1\n#!audio-end fit\n#!audio-fade 0.5\n#!soundtrack one.wav\n"
                            "#!soundtrack /music/two.mp3\na.bmp 2\n";
    const TMovieList list = movielist::Parse(text, "'l.rwlist'", "/lists");
    EXPECT_EQ(list.settings.audioEnd, "fit");
    EXPECT_EQ(list.settings.audioFade, 0.5);
    // Repeated soundtrack lines add up in their order, joined by semicolons, each resolved against
    // the folder by itself.
    EXPECT_EQ(list.settings.soundtrack, "/lists/one.wav;/music/two.mp3");
    EXPECT_TRUE(list.given.audioEnd && list.given.audioFade);
    const QByteArray written = movielist::Format(list, "/lists");
    EXPECT_TRUE(written.contains("#!audio-end fit\n#!audio-fade 0.5\n#!soundtrack one.wav\n"
                                 "#!soundtrack /music/two.mp3\n"))
        << written.toStdString();
    // Both lines are written even for a list with nothing set, which shows the defaults: trim and
    // 2 seconds.
    EXPECT_TRUE(movielist::Format(TMovieList(), "/lists").contains("#!audio-end trim\n#!audio-fade 2\n"));

    for (const char* bad : {"#!audio-end cut\n", "#!audio-fade -1\n", "#!audio-fade 61\n", "#!audio-fade two\n"}) {
        SCOPED_TRACE(bad);
        // The version line is needed here: without it the bad line would be a comment and nothing
        // would be thrown.
        EXPECT_THROW(movielist::Parse(QByteArray("#!reelwright-list 1\n") + bad, "'l.rwlist'", "/lists"),
                     EListFile);
    }
}

}  // namespace
