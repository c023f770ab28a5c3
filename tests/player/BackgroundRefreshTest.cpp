// Background refresh: a transparent player takes a new snapshot when the
// controls around it change, when a player beneath it draws, and when it
// moves; and its own repaints never set it off again.
#include "PlayerTestSupport.h"

#include <QPushButton>

namespace {

using namespace playertest;

// Counts the paints a widget gets.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

class BackgroundRefresh : public PlayerFixture {
protected:
    void SetUp() override
    {
        PlayerFixture::SetUp();
        button = new QPushButton(QStringLiteral("over"), form.get());
        button->setStyleSheet(QStringLiteral("background-color: rgb(0, 0, 255); border: none;"));
        button->setGeometry(120, 70, 40, 30);  // over the player's middle
        button->show();
        button->raise();
        QApplication::processEvents();
    }

    // A movie whose every pixel is the key colour, at one frame in 1000 s:
    // no timer tick comes during a test, so it advances only on the ticks
    // the test sends, and shows only what lies behind the player.
    QString SeeThroughMovie()
    {
        MovieSpec spec;
        spec.width = 100;
        spec.height = 50;
        spec.frames = 20;
        spec.scale = 1000;
        spec.rate = 1;
        return Movie("seethrough.avi", spec);
    }

    QPushButton* button = nullptr;
};

// The paints that a player's own repaint and snapshot cause in the controls
// over it do not mark it dirty again: idle, it settles. A repaint that set
// itself off again would keep a paint queued in every round of the event
// loop (invalidating only posts a repaint); settled, rounds pass without one.
TEST_F(BackgroundRefresh, AnIdlePlayerUnderAButtonSettles)
{
    PaintCounter counter;
    player->installEventFilter(&counter);
    player->Invalidate();
    int quietRounds = 0;
    for (int round = 0; round < 200 && quietRounds < 5; ++round) {
        const int before = counter.paints;
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        quietRounds = counter.paints == before ? quietRounds + 1 : 0;
    }
    EXPECT_EQ(quietRounds, 5) << "the player is still painting after 200 rounds: " << counter.paints << " paints";
    EXPECT_LT(counter.paints, 10);
    EXPECT_GT(counter.paints, 0);
}

// While playing, the snapshot is kept from frame to frame; a button
// beneath the player that grows makes it take a new one.
TEST_F(BackgroundRefresh, AButtonResizedUnderAPlayingPlayerRenewsItsBackground)
{
    button->lower();
    player->SetFileName(SeeThroughMovie());
    player->Play(0, 19, 0);
    Tick();
    QImage shot = Settled();
    const QPoint grown(80, 15);  // where the grown button will cover the player
    ASSERT_EQ(shot.pixel(80, 35), qRgb(0, 0, 255));    // the button, through the player
    ASSERT_EQ(shot.pixel(grown), kFormColour);
    button->setGeometry(120, 50, 60, 50);
    QApplication::processEvents();
    Tick();
    shot = Shot();
    EXPECT_EQ(shot.pixel(grown), qRgb(0, 0, 255));
    player->Stop();
}

// Two stacked players: every frame the lower one draws repaints the upper
// one, which shows the new frame through its key-coloured pixels.
TEST_F(BackgroundRefresh, APlayerAboveShowsTheFramesOfThePlayerBeneath)
{
    button->hide();
    MovieSpec lowerSpec;
    lowerSpec.frames = 20;
    lowerSpec.width = 100;
    lowerSpec.height = 50;
    lowerSpec.scale = 1000;  // no timer tick during the test
    lowerSpec.rate = 1;
    player->SetTransparent(false);
    player->SetFileName(Movie("lower.avi", lowerSpec));
    auto* upper = new TVkAVIPlayer(form.get());
    upper->move(70, 50);
    upper->show();
    upper->SetFileName(SeeThroughMovie());
    upper->Play(0, 19, 0);
    player->Play(0, 19, 0);
    for (int k = 1; k <= 3; ++k) {
        Tick(player);
        const QImage shot = Settled(upper);
        EXPECT_EQ(FrameShown(shot, 10, 10), k) << "tick " << k;
        // The upper player's part beyond the lower one shows the form.
        EXPECT_EQ(shot.pixel(95, 45), kFormColour);
    }
    upper->Stop();
    player->Stop();
}

// A moved player shows its new background before the move returns.
TEST_F(BackgroundRefresh, AMovedPlayerRedrawsAtOnce)
{
    player->SetFileName(SeeThroughMovie());
    player->Play(0, 19, 0);
    Tick();
    ASSERT_EQ(Settled().pixel(80, 35), qRgb(0, 0, 255));
    player->move(150, 40);  // the button now covers the player's left part
    const QImage shot = Shot();
    EXPECT_EQ(shot.pixel(5, 35), qRgb(0, 0, 255));
    EXPECT_EQ(shot.pixel(80, 35), kFormColour);
    player->Stop();
}

}  // namespace
