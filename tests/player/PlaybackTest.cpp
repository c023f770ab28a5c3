// Playback: Play, the ticks, the range end with its passes, Stop, writing
// Position, and the timer's refusals. Ticks are delivered by hand (the
// event loop is not run, so the real timer's ticks only queue and are
// dropped when playback stops), except where the real timer is the point.
#include "PlayerTestSupport.h"

#include "Forms.h"
#include "MMSystem.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

using namespace playertest;

class Playback : public PlayerFixture {
protected:
    void SetUp() override
    {
        PlayerFixture::SetUp();
        player->SetTransparent(false);
    }

    // The frame the screen shows now.
    int Shown() { return FrameShown(Shot(), 1, 1); }
};

// Play(10, 20, 1) at 25 frames per second: the ticks draw 11 to 20, the
// 11th stops with OnStop, draws 20 again and leaves Position at 21. With a
// soundtrack and no sound device nothing changes.
TEST_F(Playback, OnePassDrawsTheRangeAndStopsOnTheTickAfterIt)
{
    for (const bool audio : {false, true}) {
        SCOPED_TRACE(audio ? "with sound" : "silent");
        MovieSpec spec;
        spec.frames = 40;
        spec.audio = audio;
        player->SetFileName(Movie(audio ? "sound.avi" : "silent.avi", spec));
        ASSERT_EQ(player->FrameCount(), 40);
        QApplication::processEvents();
        EventLog log;
        log.Attach(player);
        player->Play(10, 20, 1);
        EXPECT_EQ(log.events, std::vector<std::string>{"start"});
        EXPECT_TRUE(player->Active());
        EXPECT_EQ(player->Position(), 10);
        EXPECT_EQ(Shown(), 0);  // Play draws nothing
        for (int k = 1; k <= 10; ++k) {
            Tick();
            EXPECT_EQ(player->Position(), 10 + k);
            EXPECT_EQ(Shown(), 10 + k) << "tick " << k;
        }
        EXPECT_TRUE(player->Active());
        Tick();
        EXPECT_FALSE(player->Active());
        EXPECT_EQ(log.events, (std::vector<std::string>{"start", "stop"}));
        EXPECT_EQ(player->Position(), 21);
        EXPECT_EQ(Shown(), 20);
        // Further ticks change nothing.
        Tick();
        EXPECT_EQ(player->Position(), 21);
    }
}

TEST_F(Playback, PassesFollowTheCount)
{
    struct Case {
        int count;
        int ticks;                // ticks delivered
        std::vector<int> shown;   // the frame on screen after each tick
        bool activeAfter;
    };
    auto range = [](int from, int to) {
        std::vector<int> v;
        for (int i = from; i <= to; ++i)
            v.push_back(i);
        return v;
    };
    auto join = [](std::vector<std::vector<int>> parts) {
        std::vector<int> v;
        for (auto& p : parts)
            v.insert(v.end(), p.begin(), p.end());
        return v;
    };
    const Case cases[] = {
        {1, 10, join({range(1, 9), {9}}), false},
        {3, 30, join({range(1, 9), range(0, 9), range(0, 9), {9}}), false},
        {0, 39, join({range(1, 9), range(0, 9), range(0, 9), range(0, 9)}), true},
        {-2, 19, join({range(1, 9), range(0, 9)}), true},
    };
    MovieSpec spec;
    spec.frames = 12;
    player->SetFileName(Movie("m.avi", spec));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "count " << c.count);
        player->Play(0, 9, c.count);
        std::vector<int> shown;
        for (int k = 0; k < c.ticks; ++k) {
            Tick();
            shown.push_back(Shown());
        }
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(player->Active(), c.activeAfter);
        player->Stop();
    }
}

// The frame export plays each frame alone: Play(n, n, 1) draws nothing,
// the first tick draws n and stops with Position n + 1.
TEST_F(Playback, PlayingOneFrameDrawsItOnTheFirstTick)
{
    MovieSpec spec;
    spec.frames = 30;
    player->SetFileName(Movie("m.avi", spec));
    QApplication::processEvents();
    for (const int n : {5, 29}) {
        SCOPED_TRACE(n);
        const int before = Shown();
        player->Play(WORD(n), WORD(n), 1);
        EXPECT_EQ(Shown(), before);
        Tick();
        EXPECT_FALSE(player->Active());
        EXPECT_EQ(player->Position(), n + 1);
        EXPECT_EQ(Shown(), n);
    }
    // Position is now past the last frame: a paint keeps the last picture.
    ASSERT_EQ(player->Position(), 30);
    player->update();
    EXPECT_EQ(FrameShown(Settled(), 1, 1), 29);
    player->DrawNow();
    EXPECT_EQ(Shown(), 29);
}

// A range that runs past the end of the stream: the frames that do not
// exist draw nothing, opaque keeps the last picture and a transparent
// player shows what lies behind it.
TEST_F(Playback, FramesPastTheEndAreNeverRead)
{
    MovieSpec spec;
    spec.frames = 30;
    // The bottom-left pixel holds the key colour, which no other pixel has.
    spec.index = [](int frame, int x, int y) { return x == 0 && y == 23 ? 255 : frame; };
    player->SetFileName(Movie("m.avi", spec));
    struct Case {
        bool transparent;
        QRgb pastEnd;
    };
    for (const Case c : {Case{false, IndexColour(29)}, Case{true, kFormColour}}) {
        SCOPED_TRACE(c.transparent);
        player->SetTransparent(c.transparent);
        player->Play(28, 40, 1);
        Tick();
        EXPECT_EQ(Shown(), 29);
        for (int k = 0; k < 13; ++k) {
            Tick();
            EXPECT_EQ(Shot().pixel(1, 1) & 0xFFFFFF, c.pastEnd & 0xFFFFFF) << player->Position();
        }
        EXPECT_FALSE(player->Active());
        EXPECT_EQ(player->Position(), 41);
    }
}

TEST_F(Playback, PlayOnAClosedControlOnlyStops)
{
    EventLog log;
    log.Attach(player);
    player->Play(0, 10, 1);
    EXPECT_FALSE(player->Active());
    EXPECT_TRUE(log.events.empty());
    EXPECT_EQ(player->Position(), 0);
    EXPECT_EQ(player->StartFrame(), 1);
}

// Frame numbers reach Play as their low 16 bits, through Active as well.
TEST_F(Playback, FrameArgumentsAreSixteenBits)
{
    MovieSpec spec;
    spec.frames = 10;
    const QString movie = Movie("m.avi", spec);
    TVkAVIPlayer p(form.get());
    p.BeginLoading();
    p.SetStartFrame(65536);
    p.SetStopFrame(65538);
    p.SetFileName(movie);
    p.SetActive(true);
    p.EndLoading();
    EXPECT_TRUE(p.Active());
    EXPECT_EQ(p.Position(), 0);
    EXPECT_EQ(p.StartFrame(), 0);
    EXPECT_EQ(p.StopFrame(), 2);
    p.Stop();

    player->SetFileName(movie);
    player->Play(WORD(65536 + 3), WORD(65536 + 5), 1);
    EXPECT_EQ(player->Position(), 3);
    EXPECT_EQ(player->StopFrame(), 5);
    player->Stop();
}

TEST_F(Playback, StopAndPlayDuringPlaybackFireTheirEventsInOrder)
{
    MovieSpec spec;
    spec.frames = 30;
    player->SetFileName(Movie("m.avi", spec));
    EventLog log;
    std::vector<int> drawnAtStop;
    log.Attach(player);
    player->Play(0, 20, 1);
    Tick();
    Tick();
    player->Play(10, 20, 1);
    EXPECT_EQ(log.events, (std::vector<std::string>{"start", "stop", "start"}));
    // OnStop comes before Stop's redraw: the screen still shows frame 2 when
    // it fires, and the redraw shows the position of that moment.
    player->OnStop = [&](QObject*) { drawnAtStop.push_back(Shown()); };
    Tick();
    player->Stop();
    EXPECT_EQ(drawnAtStop, std::vector<int>{11});
    EXPECT_EQ(Shown(), 11);
    // Stop when idle fires nothing.
    player->Stop();
    EXPECT_EQ(drawnAtStop.size(), 1u);
}

// Writing Position stops playback, draws the old frame at once, and shows
// the new one at the next paint; playback does not resume.
TEST_F(Playback, WritingPositionStopsAndRepaintsLater)
{
    MovieSpec spec;
    spec.frames = 30;
    player->SetFileName(Movie("m.avi", spec));
    EventLog log;
    log.Attach(player);
    player->Play(0, 20, 0);
    Tick();
    Tick();
    player->SetPosition(5);
    EXPECT_EQ(log.events, (std::vector<std::string>{"start", "stop"}));
    EXPECT_FALSE(player->Active());
    EXPECT_EQ(Shown(), 2);
    EXPECT_EQ(FrameShown(Settled(), 1, 1), 5);
    Tick();
    EXPECT_EQ(player->Position(), 5);
}

TEST_F(Playback, TicksQueuedBeforeStopChangeNothing)
{
    MovieSpec spec;
    spec.frames = 30;
    player->SetFileName(Movie("m.avi", spec));
    player->Play(0, 20, 1);
    Tick();
    for (int i = 0; i < 3; ++i)
        PostMessage(player, WM_PLAYERTICK, 0, 0);
    player->Stop();
    QApplication::processEvents();
    EXPECT_EQ(player->Position(), 1);
    EXPECT_EQ(FrameShown(Settled(), 1, 1), 1);
}

// A stream faster than 2000 frames per second gives a period of 0, which
// the timer service refuses (as it does the -1 of a rate of 0). Nothing
// could ever tick, so Play leaves the control stopped: no OnStart, not
// Active, Position as it was.
TEST_F(Playback, APeriodTheTimerRefusesLeavesTheControlStopped)
{
    MovieSpec spec;
    spec.frames = 30;
    spec.rate = 3000;
    player->SetFileName(Movie("fast.avi", spec));
    ASSERT_EQ(player->FrameCount(), 30);
    player->SetPosition(7);
    EventLog log;
    log.Attach(player);
    player->Play(0, 20, 1);
    EXPECT_FALSE(player->Active());
    EXPECT_EQ(player->Position(), 7);
    player->Stop();
    EXPECT_TRUE(log.events.empty());
}

// The real timer: its ticks reach the control through the event loop.
TEST_F(Playback, TheTimerDrivesPlaybackToItsEnd)
{
    MovieSpec spec;
    spec.frames = 10;
    spec.rate = 100;
    player->SetFileName(Movie("m.avi", spec));
    EventLog log;
    log.Attach(player);
    player->Play(0, 4, 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !player->Active(); }, 10000));
    EXPECT_EQ(log.events, (std::vector<std::string>{"start", "stop"}));
    EXPECT_EQ(player->Position(), 5);
    EXPECT_EQ(Shown(), 4);
}

// A player destroyed while its timer runs and ticks wait in the queue:
// nothing reaches the freed control. The timer service fires ticks in the
// order of their deadlines on one thread, so once a one-shot timer of 20 ms
// has fired, the player's first tick (due after 1 ms) has been posted; the
// event loop has not run meanwhile, so it is still queued when the player
// goes.
TEST_F(Playback, DestroyingAPlayingControlDropsItsTicks)
{
    MovieSpec spec;
    spec.frames = 100;
    spec.rate = 1000;
    const QString movie = Movie("m.avi", spec);

    // Every tick delivered, with its receiver.
    struct TickWatch : QObject {
        std::vector<QObject*> receivers;
        bool eventFilter(QObject* receiver, QEvent* e) override
        {
            if (e->type() == MessageEventType() && static_cast<TMessageEvent*>(e)->Msg == WM_PLAYERTICK)
                receivers.push_back(receiver);
            return false;
        }
    } watch;
    qApp->installEventFilter(&watch);
    // The one-shot timer's callback, on the service thread, opens the gate.
    struct Gate {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
    };
    static Gate gate;
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        auto* p = new TVkAVIPlayer(form.get());
        p->show();
        p->SetFileName(movie);
        gate.open = false;
        p->Play(0, 99, 0);
        ASSERT_TRUE(p->Active());
        ASSERT_NE(timeSetEvent(20, 0,
                               [](UINT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR) {
                                   std::lock_guard lock(gate.mutex);
                                   gate.open = true;
                                   gate.opened.notify_all();
                               },
                               0, TIME_ONESHOT),
                  0u);
        {
            std::unique_lock lock(gate.mutex);
            ASSERT_TRUE(gate.opened.wait_for(lock, std::chrono::seconds(30), [] { return gate.open; }));
        }
        const QObject* gone = p;
        watch.receivers.clear();
        delete p;
        QApplication::processEvents();
        EXPECT_EQ(std::count(watch.receivers.begin(), watch.receivers.end(), gone), 0);
    }
    qApp->removeEventFilter(&watch);
}

// A player destroyed while it plays, by itself or with the window around
// it: its destructor stops and closes the movie without raising OnStop or
// OnClose, whose handlers belong to a window that may be half torn down.
TEST_F(Playback, DestroyingAPlayingControlRaisesNoEvents)
{
    MovieSpec spec;
    spec.frames = 10;
    const QString movie = Movie("m.avi", spec);
    for (const bool withWindow : {false, true}) {
        SCOPED_TRACE(withWindow ? "with its window" : "by itself");
        std::vector<std::string> events;
        auto* window = new QWidget;
        auto* p = new TVkAVIPlayer(window);
        p->SetFileName(movie);
        p->OnStop = [&events](QObject*) { events.push_back("stop"); };
        p->OnClose = [&events](QObject*) { events.push_back("close"); };
        p->OnFrame = [&events](QObject*) { events.push_back("frame"); };
        p->Play(0, 9, 0);
        ASSERT_TRUE(p->Active());
        if (withWindow) {
            delete window;
        } else {
            delete p;
            delete window;
        }
        QApplication::processEvents();
        EXPECT_EQ(events, std::vector<std::string>{});
    }
}

}  // namespace
