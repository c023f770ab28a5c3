// TVkAVIPlayer's properties, opening and closing, and playback on the
// timer with its sound. Drawing is in PlayerDrawing.cpp, the list of
// players and their hook in PlayerList.cpp.
#include "vkAVI.h"

#include "Compositing.h"
#include "FrameClock.h"
#include "MMSystem.h"
#include "PlayerList.h"

#include <QFile>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace {

// How long the sound being heard may stand still before the picture stops
// waiting for it.
constexpr std::int64_t kStillSoundNs = 500'000'000;

// The timer service's thread: posts the tick, nothing else. The player's
// destructor kills the timer (waiting for a running callback) before the
// player goes, and ticks still queued then are dropped with it.
void PlayerTimerProc(UINT uTimerID, UINT, DWORD_PTR dwUser, DWORD_PTR, DWORD_PTR)
{
    PostMessage(reinterpret_cast<QObject*>(dwUser), WM_PLAYERTICK, WPARAM(uTimerID), 0);
}

}  // namespace

// ---- construction and destruction

TVkAVIPlayer::TVkAVIPlayer(QWidget* parent) : TCustomControl(parent)
{
    resize(100, 50);
    // Every paint covers the whole control; Qt need not paint what lies
    // behind it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    AVIFileInit();
    FAudio = std::make_unique<TAudioPlay>();
    RegisterPlayer(this);
    FDrawDib = DrawDibOpen();
}

TVkAVIPlayer::~TVkAVIPlayer()
{
    MarkDestroying();
    // The handlers belong to the window around the player, which may be
    // half torn down by now (a form deletes its children from QWidget's
    // destructor, after its own members are gone): stopping and closing
    // from here raise no events.
    OnOpen = OnClose = OnStart = OnStop = OnFrame = nullptr;
    Stop();
    UnregisterPlayer(this);
    DrawDibClose(FDrawDib);
    FDrawDib = nullptr;
    ReleaseBackground();
    CloseMovie();
    FAudio.reset();
    AVIFileExit();
}

void TVkAVIPlayer::CreateParams(TCreateParams& params)
{
    TCustomControl::CreateParams(params);
    params.ExStyle |= WS_EX_TRANSPARENT;
}

void TVkAVIPlayer::Loaded()
{
    TCustomControl::Loaded();
    if (!FFileName.isEmpty()) {
        FResizeRedraw = false;
        const int start = FStartFrame;
        const int stop = FStopFrame;
        OpenMovie();
        FStartFrame = start;
        FStopFrame = stop;
        FResizeRedraw = true;
    }
    if (FActive) {
        if (FOpened)
            Play(WORD(FStartFrame), WORD(FStopFrame), FRepetitions);
        else
            FActive = false;
    }
}

// ---- properties

void TVkAVIPlayer::SetActive(bool value)
{
    if (value == FActive)
        return;
    if (Loading()) {
        FActive = value;
        return;
    }
    if (value) {
        Play(WORD(FStartFrame), WORD(FStopFrame), FRepetitions);
    } else {
        Stop();
        if (Designing()) {
            FPosition = 0;
            DrawNow();
        }
    }
}

void TVkAVIPlayer::SetAutoSize(bool value)
{
    if (value == FAutoSize)
        return;
    FAutoSize = value;
    ApplyAutoSize();
}

void TVkAVIPlayer::SetCenter(bool value)
{
    if (value == FCenter)
        return;
    FCenter = value;
    if (!FTransparent)
        Invalidate();
    DrawNow();
}

void TVkAVIPlayer::SetFileName(const QString& value)
{
    if (value == FFileName)
        return;
    FFileName = value;
    if (Loading())
        return;
    const bool wasPlaying = FActive;
    Reopen();
    Invalidate();
    DrawNow();
    if (FFileName.isEmpty()) {
        FBackDirty = true;
        if (QWidget* parent = parentWidget())
            parent->repaint();
    }
    if (wasPlaying)
        SetActive(true);
}

void TVkAVIPlayer::SetPlaySound(bool value)
{
    if (value == FPlaySound)
        return;
    FPlaySound = value;
    if (FActive) {
        if (value) {
            // The sound starts at the frame on screen, which the clock
            // then counts from.
            Anchor(FPosition);
            StartSound(FPosition, FStopFrame);
            if (FTimerId != 0)
                timeSetNextDue(FTimerId, DueAt(FPosition + 1));
        } else
            FAudio->CloseDevice();
    }
}

void TVkAVIPlayer::SetRepetitions(int value)
{
    if (value == FRepetitions)
        return;
    FRepetitions = value;
    if (Designing()) {
        Stop();
        FPosition = 0;
        DrawNow();
    }
}

void TVkAVIPlayer::SetStartFrame(int value)
{
    if (value == FStartFrame)
        return;
    ClampFrame(value);
    FStartFrame = value;
}

void TVkAVIPlayer::SetStopFrame(int value)
{
    if (value == FStopFrame)
        return;
    ClampFrame(value);
    FStopFrame = value;
}

void TVkAVIPlayer::SetStretch(bool value)
{
    if (value == FStretch)
        return;
    FStretch = value;
    if (Loading())
        return;
    if (!value)
        Invalidate();
    if (!FActive)
        DrawNow();
}

void TVkAVIPlayer::SetKeepAspect(bool value)
{
    if (value == FKeepAspect)
        return;
    FKeepAspect = value;
    if (Loading() || !FStretch)
        return;
    Invalidate();
    if (!FActive)
        DrawNow();
}

void TVkAVIPlayer::SetTransparent(bool value)
{
    if (value == FTransparent)
        return;
    FTransparent = value;
    Invalidate();
    DrawNow();
}

void TVkAVIPlayer::NotifyOpen()
{
    if (OnOpen)
        OnOpen(this);
}

void TVkAVIPlayer::NotifyClose()
{
    if (OnClose)
        OnClose(this);
}

void TVkAVIPlayer::NotifyStart()
{
    if (OnStart)
        OnStart(this);
}

void TVkAVIPlayer::NotifyStop()
{
    if (OnStop)
        OnStop(this);
}

// ---- opening and closing

void TVkAVIPlayer::OpenMovie()
{
    openError_ = S_OK;
    if (FFileName.isEmpty())
        return;
    const QByteArray path = QFile::encodeName(FFileName);
    if (const HRESULT hr = AVIFileOpen(&FAviFile, path.constData(), OF_READ, nullptr); hr != AVIERR_OK) {
        openError_ = hr;
        FAviFile = nullptr;
        return;
    }
    if (AVIFileGetStream(FAviFile, &FVideoStream, streamtypeVIDEO, 0) != AVIERR_OK) {
        openError_ = AVIERR_NODATA;
        FVideoStream = nullptr;
        AVIFileRelease(FAviFile);
        FAviFile = nullptr;
        return;
    }
    FFrameGetter = AVIStreamGetFrameOpen(FVideoStream, nullptr);
    if (!FFrameGetter) {
        openError_ = AVIERR_NOCOMPRESSOR;
        AVIStreamRelease(FVideoStream);
        FVideoStream = nullptr;
        AVIFileRelease(FAviFile);
        FAviFile = nullptr;
        return;
    }
    if (AVIFileGetStream(FAviFile, &FAudioStream, streamtypeAUDIO, 0) != AVIERR_OK)
        FAudioStream = nullptr;

    AVISTREAMINFO info{};
    AVIStreamInfo(FVideoStream, &info, sizeof info);
    FFrameCount = int(info.dwLength);
    FFrameWidth = info.rcFrame.right - info.rcFrame.left;
    FFrameHeight = info.rcFrame.bottom - info.rcFrame.top;
    // Frames count from the stream's first one, so that a stream whose
    // header starts it at a later sample still plays and draws from 0.
    FStreamStart = AVIStreamStart(FVideoStream);
    FStartFrame = 0;
    FStopFrame = int(info.dwLength) - 1;
    FPosition = 0;
    FOpened = true;
    SetExStyle(ExStyle() & ~WS_EX_TRANSPARENT);
    ApplyAutoSize();
    FBackDirty = true;
    Invalidate();
    NotifyOpen();
}

void TVkAVIPlayer::CloseMovie()
{
    if (!FOpened)
        return;
    if (FActive)
        Stop();
    if (FFrameGetter)
        AVIStreamGetFrameClose(FFrameGetter);
    if (FAudioStream)
        AVIStreamRelease(FAudioStream);
    if (FVideoStream)
        AVIStreamRelease(FVideoStream);
    if (FAviFile)
        AVIFileRelease(FAviFile);
    FFrameGetter = nullptr;
    FAudioStream = nullptr;
    FVideoStream = nullptr;
    FAviFile = nullptr;
    FOpened = false;
    FFrameCount = 0;
    FStreamStart = 0;
    NotifyClose();
}

void TVkAVIPlayer::Reopen()
{
    CloseMovie();
    OpenMovie();
}

void TVkAVIPlayer::ApplyAutoSize()
{
    if (!FAutoSize || !FOpened)
        return;
    AVISTREAMINFO info{};
    AVIStreamInfo(FVideoStream, &info, sizeof info);
    QWidget* parent = parentWidget();
    // Freezing the parent's drawing stands in for WM_SETREDRAW.
    if (FResizeRedraw && parent)
        parent->setUpdatesEnabled(false);
    const QRect old = BoundsRect();
    SetBounds(Left(), Top(), info.rcFrame.right - info.rcFrame.left,
              info.rcFrame.bottom - info.rcFrame.top);
    if (!FResizeRedraw)
        return;
    if (!parent)
        return;
    parent->setUpdatesEnabled(true);
    const QRect uncovered = SubtractRect(old, BoundsRect());
    if (uncovered.isEmpty())
        return;
    parent->update(uncovered);
    for (QObject* child : parent->children()) {
        auto* sibling = qobject_cast<QWidget*>(child);
        if (sibling && sibling != this && sibling->geometry().intersects(uncovered))
            sibling->update();
    }
}

// ---- playback

void TVkAVIPlayer::ClampFrame(int& frame) const
{
    if (!FOpened)
        return;
    if (frame > FFrameCount - 1)
        frame = FFrameCount - 1;
    else if (frame < 0)
        frame = 0;
}

LONG TVkAVIPlayer::StreamSample(std::int64_t frame) const
{
    // Past the stream's sample numbers (a Play range beyond the movie):
    // a sample the library has not, so nothing is drawn for it.
    const std::int64_t sample = frame + FStreamStart;
    return sample >= 0 && sample <= std::numeric_limits<LONG>::max() ? LONG(sample) : -1;
}

void TVkAVIPlayer::SetPosition(int value)
{
    if (value == FPosition)
        return;
    Stop();
    ClampFrame(value);
    FPosition = value;
    Invalidate();
}

void TVkAVIPlayer::Play(WORD FromFrame, WORD ToFrame, int Count)
{
    PlayFrames(FromFrame, ToFrame, Count);
}

void TVkAVIPlayer::PlayFrames(int FromFrame, int ToFrame, int Count)
{
    Stop();
    if (!FVideoStream)
        return;
    AVISTREAMINFO info{};
    AVIStreamInfo(FVideoStream, &info, sizeof info);
    // A rate of 0 gives -1 and a stream faster than 2000 frames per second
    // gives 0. The timer service refuses both: nothing would ever tick, so
    // the control stays stopped rather than claim a playback that cannot
    // advance.
    FTimerPeriod = UINT(MulDiv(int(info.dwScale), 1000, int(info.dwRate)));
    if (FTimerPeriod < TIMER_MIN_DELAY || FTimerPeriod > TIMER_MAX_DELAY)
        return;
    FPosition = FromFrame;
    FStartFrame = FromFrame;
    FStopFrame = ToFrame;
    FRepeatsLeft = Count;
    // The frame the first tick shows is decoded now, before the sound and
    // the timer start: the getter keeps it, so the first tick only draws.
    // Decoding it on the tick (the first decode in a while touches buffers
    // the system may have paged out) made the first ticks late.
    if (FOpened)
        AVIStreamGetFrame(FFrameGetter, StreamSample(FPosition < FStopFrame ? FPosition + 1 : FStartFrame));
    NotifyStart();
    FActive = true;
    if (FAudioStream)
        StartSound(FPosition, FStopFrame);
    // Each tick is due at its frame's own time, counted from now: a frame
    // rate that varies, or is no whole number of milliseconds, keeps step
    // with the clock, and the deadlines never drift.
    Anchor(FPosition);
    FTimerId = timeSetScheduledEvent(DueAt(FPosition + 1), PlayerTimerProc, DWORD_PTR(this));
    if (FTimerId == 0)
        Stop();  // no timer after all: the control does not stay "playing"
}

void TVkAVIPlayer::Stop()
{
    if (FTimerId != 0) {
        timeKillEvent(FTimerId);
        FTimerId = 0;
    }
    if (FActive) {
        FAudio->CloseDevice();
        FActive = false;
        NotifyStop();
        DrawNow();
    }
}

std::int64_t TVkAVIPlayer::FrameMs(int frame) const
{
    if (FVideoStream) {
        const LONG sample = StreamSample(frame);
        const LONG ms = sample >= 0 ? AVIStreamSampleToTime(FVideoStream, sample) : -1;
        if (ms >= 0)
            return ms;
    }
    // Past what the library can time: at the stream's average rate after
    // the time of frame 0.
    AVISTREAMINFO info{};
    if (FVideoStream)
        AVIStreamInfo(FVideoStream, &info, sizeof info);
    if (info.dwRate == 0)
        return 0;
    return std::int64_t(frame) * info.dwScale * 1000 / info.dwRate;
}

void TVkAVIPlayer::Anchor(int frame)
{
    FOriginMs = FrameMs(frame);
    FOrigin = timeSteadyNow();
    FLastHeard = -1;
}

bool TVkAVIPlayer::SoundClock(std::int64_t& heard)
{
    if (!FAudio->HeardMs(heard))
        return false;
    // A sound that stands still for long (a sink that never starts, a
    // server that stalls) stops leading: the picture goes on by itself.
    const std::int64_t now = timeSteadyNow();
    if (heard != FLastHeard) {
        FLastHeard = heard;
        FLastHeardAt = now;
        return true;
    }
    return now - FLastHeardAt < kStillSoundNs;
}

std::int64_t TVkAVIPlayer::DueAt(int frame) const
{
    return FOrigin + (FrameMs(frame) - FOriginMs) * 1'000'000;
}

void TVkAVIPlayer::HandleTick(bool timerTick)
{
    if (!FActive)
        return;
    HandleRangeEnd();
    int next = FPosition + 1;
    if (FActive) {
        const auto times = [this](int frame) { return FrameMs(frame); };
        const int first = std::max(FStartFrame, FPosition);
        std::int64_t heard = 0;
        if (SoundClock(heard)) {
            // The frame shown is the one whose time is being heard: the
            // sound's clock (its latency included) leads, and the steady
            // clock follows it for the deadlines.
            FOrigin = timeSteadyNow() - heard * 1'000'000;
            next = std::max(FPosition, frameclock::FrameAt(times, first, FStopFrame, FOriginMs + heard));
        } else if (timerTick) {
            // Late ticks catch up with the clock: the frame due now is
            // shown, and those passed meanwhile are skipped.
            const std::int64_t ms = FOriginMs + (timeSteadyNow() - FOrigin) / 1'000'000;
            next = std::max(next, frameclock::FrameAt(times, first, FStopFrame, ms));
        }
    }
    const bool moved = next != FPosition;
    FPosition = next;
    if (FActive && moved && !FBusy) {
        DrawNow();
        InvalidatePlayersAbove(this);
    }
    if (FActive && moved && OnFrame)
        OnFrame(this);
    if (FActive && FTimerId != 0)
        timeSetNextDue(FTimerId, DueAt(FPosition + 1));
}

void TVkAVIPlayer::HandleRangeEnd()
{
    if (FPosition < FStopFrame)
        return;
    if (FRepeatsLeft > 0) {
        --FRepeatsLeft;
        if (FRepeatsLeft == 0) {
            Stop();
            return;
        }
    }
    FPosition = FStartFrame - 1;
    // The new pass's clock starts with its first frame, shown now.
    Anchor(FStartFrame);
    StartSound(FStartFrame, FStopFrame);
}

void TVkAVIPlayer::StartSound(int FromFrame, int ToFrame)
{
    if (!FAudioStream || !FPlaySound)
        return;
    // The audio sample playing at the frame's time starts the sound; a
    // sample of compressed sound may be a block of many milliseconds,
    // whose sound before the frame's time the device drops.
    const LONG startMs = AVIStreamSampleToTime(FVideoStream, StreamSample(FromFrame));
    // Sound from before the audio stream's own first sample is not there.
    const LONG from = std::max(AVIStreamTimeToSample(FAudioStream, startMs), AVIStreamStart(FAudioStream));
    const LONG to =
        AVIStreamTimeToSample(FAudioStream, AVIStreamSampleToTime(FVideoStream, StreamSample(ToFrame)));
    FAudio->PlayRange(this, FAudioStream, from, to, startMs);
}

void TVkAVIPlayer::WndProc(TMessageEvent& message)
{
    switch (message.Msg) {
    case WM_PLAYERTICK:
        // A tick of a timer that an earlier Stop killed may still have been
        // queued: only the running timer's ticks (or one sent by hand,
        // wParam 0) advance playback.
        if (message.WParam == 0 || message.WParam == FTimerId)
            HandleTick(message.WParam != 0);
        break;
    case MM_WOM_DONE:
        // The helper goes just before the control in its destruction.
        if (FAudio)
            FAudio->BufferDone(message.LParam);
        break;
    case WM_DISPLAYCHANGE:
        DrawDibClose(FDrawDib);
        FDrawDib = DrawDibOpen();
        break;
    default:
        TCustomControl::WndProc(message);
    }
}

bool TVkAVIPlayer::event(QEvent* e)
{
    if (e->type() == QEvent::ScreenChangeInternal)
        SendMessage(this, WM_DISPLAYCHANGE, 0, 0);
    return TCustomControl::event(e);
}
