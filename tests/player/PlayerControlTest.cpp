// The control as a whole: construction, property writes, stored-form
// loading, opening and closing a movie, sizing to it and the geometry of
// the frame inside the control.
#include "PlayerTestSupport.h"

#include <QPushButton>

namespace {

using namespace playertest;

class PlayerControl : public PlayerFixture {};

TEST_F(PlayerControl, NewControlIsClosedWithTheDesignDefaults)
{
    TVkAVIPlayer p(form.get());
    EXPECT_EQ(p.size(), QSize(100, 50));
    EXPECT_EQ(p.FrameCount(), 0);
    // The default range starts after it stops (1 to 0), so it holds no frame until a movie or a
    // caller sets one.
    EXPECT_EQ(p.StartFrame(), 1);
    EXPECT_EQ(p.StopFrame(), 0);
    EXPECT_EQ(p.Position(), 0);
    EXPECT_EQ(p.Repetitions(), 0);
    EXPECT_TRUE(p.AutoSize());
    EXPECT_TRUE(p.Center());
    EXPECT_TRUE(p.Transparent());
    EXPECT_TRUE(p.PlaySound());
    EXPECT_FALSE(p.Stretch());
    EXPECT_FALSE(p.Active());
    EXPECT_TRUE(p.FileName().isEmpty());
    // Its window starts transparent; opening a movie takes that away.
    EXPECT_EQ(p.ExStyle() & WS_EX_TRANSPARENT, WS_EX_TRANSPARENT);
    p.SetFileName(Movie("m.avi", {}));
    EXPECT_EQ(p.ExStyle() & WS_EX_TRANSPARENT, 0u);
}

TEST_F(PlayerControl, OpeningTakesTheStreamsRangeAndSize)
{
    EventLog log;
    // Attached before the file is opened, so the "open" event itself is recorded.
    log.Attach(player);
    MovieSpec spec;
    spec.width = 48;
    spec.height = 36;
    spec.frames = 12;
    spec.audio = true;
    player->SetFileName(Movie("m.avi", spec));
    EXPECT_EQ(log.events, std::vector<std::string>{"open"});
    EXPECT_EQ(player->FrameCount(), 12);
    EXPECT_EQ(player->StartFrame(), 0);
    // Twelve frames are numbered from 0, so the last one is 11.
    EXPECT_EQ(player->StopFrame(), 11);
    EXPECT_EQ(player->Position(), 0);
    // AutoSize: the frame's size, the top-left corner kept.
    EXPECT_EQ(player->geometry(), QRect(50, 40, 48, 36));

    // The same name again does nothing.
    player->SetFileName(player->FileName());
    // Still one event: the repeated name caused neither a close nor a second open.
    EXPECT_EQ(log.events.size(), 1u);

    // Closing by an empty name.
    player->SetFileName(QString());
    EXPECT_EQ(log.events, (std::vector<std::string>{"open", "close"}));
    EXPECT_EQ(player->FrameCount(), 0);
    // What closing leaves as it was.
    EXPECT_EQ(player->StopFrame(), 11);
    EXPECT_EQ(player->size(), QSize(48, 36));
}

TEST_F(PlayerControl, AFileThatCannotBeOpenedLeavesTheControlClosed)
{
    MovieSpec spec;
    const QString good = Movie("good.avi", spec);
    const QString garbage = dir.filePath("garbage.avi");
    {
        // The inner block ends the QFile's life, which flushes and closes the file before the
        // player tries to read it.
        QFile f(garbage);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The length is given because the literal holds zero bytes, at the first of which
        // QByteArray would otherwise stop.
        f.write(QByteArray("RIFF\x10\0\0\0AVI junkjunkjunk", 20));
    }
    // An audio-only file: a WAVE file has no video stream.
    const QString wave = dir.filePath("sound.wav");
    {
        QFile f(wave);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        QByteArray fmt = QByteArray("fmt ", 4) + Le32(16) + QByteArray("\1\0\1\0", 4) + Le32(8000) +
                         Le32(8000) + QByteArray("\1\0\x08\0", 4);
        QByteArray data = QByteArray("data", 4) + Le32(100) + QByteArray(100, char(0x80));
        // The RIFF size counts what follows it: 4 bytes of "WAVE", 24 of fmt and 108 of data, 136
        // in all.
        f.write(QByteArray("RIFF", 4) + Le32(4 + fmt.size() + data.size()) + "WAVE" + fmt + data);
    }
    for (const QString& bad : {dir.filePath("missing.avi"), garbage, wave}) {
        SCOPED_TRACE(bad.toStdString());
        // Every round starts with a good movie open, so the failed open also has to give up the
        // movie before it.
        player->SetFileName(good);
        ASSERT_EQ(player->FrameCount(), 30);
        // Attached only after the good movie is open: the log then holds the old movie's "close"
        // alone, and an "open" raised for the bad file would show up as an extra entry.
        EventLog log;
        log.Attach(player);
        player->SetFileName(bad);
        EXPECT_EQ(log.events, std::vector<std::string>{"close"});
        EXPECT_EQ(player->FrameCount(), 0);
        player->Play(0, 5, 1);
        EXPECT_FALSE(player->Active());
        player->SetFileName(QString());
    }
}

TEST_F(PlayerControl, FrameNumbersAreClampedOnlyWhileOpen)
{
    struct Case {
        bool open;
        int written;
        int start, stop, position;
    };
    // One written value goes to all three properties. With 100 frames open the limits are 0 and
    // 99, so 500 becomes 99, -3 becomes 0 and 42 stays; closed, the value is kept as written, even
    // a negative one.
    const Case cases[] = {
        {false, 500, 500, 500, 500}, {false, -3, -3, -3, -3},  {false, 1000, 1000, 1000, 1000},
        {true, 500, 99, 99, 99},     {true, -3, 0, 0, 0},      {true, 1000, 99, 99, 99},
        {true, 42, 42, 42, 42},
    };
    MovieSpec spec;
    spec.frames = 100;
    const QString movie = Movie("m.avi", spec);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.open ? "open " : "closed ") << c.written);
        // Consecutive rows of the same kind pass the same name, which does nothing, so the movie
        // stays open between them. That is harmless because each row writes all three properties
        // before reading them.
        player->SetFileName(c.open ? movie : QString());
        player->SetStartFrame(c.written);
        player->SetStopFrame(c.written);
        player->SetPosition(c.written);
        EXPECT_EQ(player->StartFrame(), c.start);
        EXPECT_EQ(player->StopFrame(), c.stop);
        EXPECT_EQ(player->Position(), c.position);
    }
}

// The main window designs its player as a stored form: the recorded range
// wins over the stream's, Active starts playing only once loading ends.
TEST_F(PlayerControl, LoadingAStoredFormActsOnItsValuesAtTheEnd)
{
    MovieSpec spec;
    spec.frames = 20;
    const QString movie = Movie("m.avi", spec);
    struct Case {
        bool readable;
        bool activeAfter;
    };
    for (const Case c : {Case{true, true}, Case{false, false}}) {
        SCOPED_TRACE(c.readable);
        TVkAVIPlayer p(form.get());
        EventLog log;
        log.Attach(&p);
        p.BeginLoading();
        p.SetStartFrame(3);
        p.SetStopFrame(7);
        p.SetFileName(c.readable ? movie : dir.filePath("none.avi"));
        p.SetActive(true);
        p.SetTransparent(false);
        // While loading, the setters only record: the file is not yet opened and no event is
        // raised, although the name and Active are already set.
        EXPECT_TRUE(log.events.empty());
        EXPECT_EQ(p.FrameCount(), 0);
        p.EndLoading();
        EXPECT_EQ(p.Active(), c.activeAfter);
        if (c.readable) {
            EXPECT_EQ(p.FrameCount(), 20);
            EXPECT_EQ(p.StartFrame(), 3);
            EXPECT_EQ(p.StopFrame(), 7);
            // Playback began at the recorded start frame 3, not at the stream's frame 0.
            EXPECT_EQ(p.Position(), 3);
            EXPECT_EQ(log.events.back(), "start");
        }
        // Stops while log still exists: log is declared after p and so is destroyed before it.
        p.Stop();
    }
}

TEST_F(PlayerControl, ChangingTheMovieDuringPlaybackPlaysTheNewOne)
{
    MovieSpec a;
    a.frames = 40;
    MovieSpec b;
    b.frames = 8;
    const QString first = Movie("a.avi", a);
    const QString second = Movie("b.avi", b);
    player->SetFileName(first);
    player->SetRepetitions(2);
    player->SetActive(true);
    ASSERT_TRUE(player->Active());
    // Attached after playback has begun, so the first movie's own "open" and "start" stay out of
    // the expected list.
    EventLog log;
    log.Attach(player);
    player->SetFileName(second);
    EXPECT_EQ(log.events, (std::vector<std::string>{"stop", "close", "open", "start"}));
    EXPECT_TRUE(player->Active());
    EXPECT_EQ(player->StartFrame(), 0);
    // The range comes from the new movie's 8 frames; the old one's 0 to 39 is not carried over.
    EXPECT_EQ(player->StopFrame(), 7);
    player->Stop();
}

// The frame's place in a control of another size, with AutoSize off.
TEST_F(PlayerControl, FrameIsPlacedByCenterAndStretch)
{
    MovieSpec spec;
    spec.width = 320;
    spec.height = 240;
    spec.frames = 1;
    // Blocks of 4 x 4 pixels, 80 to a row, numbered along the rows and wrapped at 251. Control
    // pixel (17, 99) is index 167 with the frame at the origin, but 39 when centred, where it
    // shows frame pixel (45, 155).
    spec.index = [](int, int x, int y) { return (x / 4 + y / 4 * 80) % 251; };
    player->SetAutoSize(false);
    player->SetTransparent(false);
    player->resize(264, 128);
    player->SetFileName(Movie("m.avi", spec));
    ASSERT_EQ(player->size(), QSize(264, 128));

    struct Case {
        bool center;
        QPoint origin;  // where the frame's top-left pixel lands
    };
    // Centring a larger frame gives a negative origin: (264 - 320) / 2 = -28 and (128 - 240) / 2 =
    // -56, so the frame is cropped evenly on both sides.
    for (const Case c : {Case{true, {-28, -56}}, Case{false, {0, 0}}}) {
        SCOPED_TRACE(c.center);
        player->SetCenter(c.center);
        const QImage shot = Settled();
        // In both cases the two corners fall on the first and the last pixel of a block, so a
        // shift of one pixel either way changes the index at one of them.
        for (const QPoint at : {QPoint(0, 0), QPoint(263, 127), QPoint(100, 60), QPoint(17, 99)}) {
            const QPoint inFrame = at - c.origin;
            // The mask drops the alpha byte, so only red, green and blue are compared.
            EXPECT_EQ(shot.pixel(at) & 0xFFFFFF, IndexColour(spec.index(0, inFrame.x(), inFrame.y())) & 0xFFFFFF)
                << at.x() << "," << at.y();
        }
    }

    // Stretched, a solid frame covers the whole control.
    MovieSpec solid;
    // Unstretched and centred, 160 x 120 would leave bands of 52 pixels at the sides and 4 above
    // and below, so the corners tested below show the frame only if it is stretched.
    solid.width = 160;
    solid.height = 120;
    solid.frames = 1;
    player->SetFileName(Movie("solid.avi", solid));
    player->SetStretch(true);
    const QImage shot = Settled();
    for (const QPoint at : {QPoint(0, 0), QPoint(263, 127), QPoint(0, 127), QPoint(263, 0)})
        EXPECT_EQ(shot.pixel(at) & 0xFFFFFF, IndexColour(0) & 0xFFFFFF);
}

// Shrinking to a smaller movie repaints what the control uncovered, and the
// controls lying there.
TEST_F(PlayerControl, ShrinkingUncoversTheFormBehind)
{
    auto* below = new QPushButton(QStringLiteral("x"), form.get());
    // In form coordinates, like the player's corner at (50, 40). The big movie covers the form up
    // to (369, 279) and so hides the whole button; each of the smaller sizes uncovers it.
    below->setGeometry(250, 200, 40, 30);
    below->show();
    below->lower();
    MovieSpec big;
    big.width = 320;
    big.height = 240;
    big.frames = 1;
    player->SetTransparent(false);
    player->SetFileName(Movie("big.avi", big));
    QApplication::processEvents();

    struct Case {
        int width, height;
    };
    // Narrower only, lower only, then both, so that the strip at the right and the one at the
    // bottom are each tested alone and together.
    for (const Case c : {Case{160, 240}, Case{320, 120}, Case{160, 120}}) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        // Setting the name already held would do nothing, so the name is cleared first. Closing
        // keeps the control's size; it is opening the big movie again that brings back 320 x 240.
        player->SetFileName(QString());
        player->SetFileName(Movie("big.avi", big));
        // Lets the big frame reach the screen, so that there is an old picture to be left behind
        // if the shrink fails to repaint.
        QApplication::processEvents();
        MovieSpec small;
        small.width = c.width;
        small.height = c.height;
        small.frames = 1;
        // A colour other than the big frame's index 0, so the two pictures can be told apart.
        small.index = [](int, int, int) { return 9; };
        player->SetFileName(Movie("small.avi", small));
        QApplication::processEvents();
        EXPECT_EQ(player->geometry(), QRect(50, 40, c.width, c.height));
        const QImage formShot = Settled(form.get());
        // The uncovered part shows the form again, and the button below
        // shows itself, not the old frame.
        if (c.width < 320) {
            // (350, 45) lies inside the big movie's area but right of a 160 wide one, which ends
            // at x = 209.
            EXPECT_EQ(formShot.pixel(50 + 300, 40 + 5) & 0xFFFFFF, kFormColour & 0xFFFFFF);
        }
        if (c.height < 240) {
            EXPECT_EQ(formShot.pixel(50 + 5, 40 + 230) & 0xFFFFFF, kFormColour & 0xFFFFFF);
        }
        // Only the old frame's colour is ruled out, since the button's own look depends on the
        // widget style.
        EXPECT_NE(formShot.pixel(below->geometry().center()) & 0xFFFFFF, IndexColour(0) & 0xFFFFFF);
    }
}

TEST_F(PlayerControl, HookIsInstalledWhileAnyPlayerLives)
{
    // The fixture's player holds the hook already.
    const HHOOK held = PlayerHook();
    ASSERT_NE(held, nullptr);
    ASSERT_EQ(PlayerList().size(), 1);
    // Destroys the fixture's player along with its window, as the empty list below confirms; the
    // player pointer must not be used after this.
    form.reset();
    EXPECT_EQ(PlayerHook(), nullptr);
    EXPECT_TRUE(PlayerList().isEmpty());

    QWidget parent;
    auto* first = new TVkAVIPlayer(&parent);
    const HHOOK hook = PlayerHook();
    EXPECT_NE(hook, nullptr);
    auto* second = new TVkAVIPlayer(&parent);
    EXPECT_EQ(PlayerHook(), hook);
    EXPECT_EQ(PlayerList(), (QList<TVkAVIPlayer*>{first, second}));
    // The player whose creation installed the hook goes first: the hook must outlast it as long as
    // another player lives.
    delete first;
    EXPECT_EQ(PlayerHook(), hook);
    delete second;
    EXPECT_EQ(PlayerHook(), nullptr);
    // Removal must leave things so that a later player can install the hook afresh.
    auto* third = new TVkAVIPlayer(&parent);
    EXPECT_NE(PlayerHook(), nullptr);
    delete third;
    EXPECT_EQ(PlayerHook(), nullptr);
}

}  // namespace
