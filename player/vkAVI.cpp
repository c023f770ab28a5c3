#include "vkAVI.h"

#include "MMSystem.h"

#include <QCoreApplication>
#include <QFile>
#include <QMoveEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>

#include <cstring>

namespace {

// ---- the module's players and hook

LRESULT PlayerCallWndHookProc(int code, WPARAM wParam, LPARAM lParam);

struct PlayerModule {
    QList<TVkAVIPlayer*> players;
    HHOOK hook = nullptr;
    // Parents painting themselves into a player's snapshot: the paints this
    // causes are the players' own doing and announce no change.
    int snapshotDepth = 0;
    // What players repainted of their window in the current repaint pass,
    // in the window's coordinates. The controls above a player repaint in
    // the same pass over the same area; those paints announce no change
    // either. Cleared once the pass is over.
    QPointer<QWidget> paintedWindow;
    QRegion paintedRegion;
    bool clearQueued = false;

    ~PlayerModule()
    {
        if (!players.isEmpty() && hook)
            UnhookWindowsHookEx(hook);
    }
};

PlayerModule& Module()
{
    static PlayerModule module;
    return module;
}

void RegisterPlayer(TVkAVIPlayer* player)
{
    PlayerModule& m = Module();
    if (m.players.isEmpty())
        m.hook = SetWindowsHookEx(WH_CALLWNDPROC, PlayerCallWndHookProc, nullptr, GetCurrentThreadId());
    m.players.append(player);
}

void UnregisterPlayer(TVkAVIPlayer* player)
{
    PlayerModule& m = Module();
    m.players.removeOne(player);
    if (m.players.isEmpty() && m.hook) {
        UnhookWindowsHookEx(m.hook);
        m.hook = nullptr;
    }
}

void NotePlayerPaint(QWidget* player, const QRegion& region)
{
    PlayerModule& m = Module();
    QWidget* window = player->window();
    if (m.paintedWindow != window) {
        m.paintedWindow = window;
        m.paintedRegion = QRegion();
    }
    m.paintedRegion += region.translated(player->mapTo(window, QPoint(0, 0)));
    if (!m.clearQueued) {
        m.clearQueued = true;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [] {
                PlayerModule& mm = Module();
                mm.paintedRegion = QRegion();
                mm.clearQueued = false;
            },
            Qt::QueuedConnection);
    }
}

// A paint of a control that lies wholly inside what players have just
// repainted of the same window.
bool InsidePlayersRepaint(QWidget* target, const QRegion& region)
{
    const PlayerModule& m = Module();
    QWidget* window = target->window();
    if (m.paintedWindow != window || m.paintedRegion.isEmpty())
        return false;
    return (region.translated(target->mapTo(window, QPoint(0, 0))) - m.paintedRegion).isEmpty();
}

QRect ScreenRect(const QWidget* widget, const QRect& local)
{
    return QRect(widget->mapToGlobal(local.topLeft()), local.size());
}

// Whether a message to the window touches the player: the window must be
// another control of the player's form, or the form itself, and lie over
// the player on screen (a paint counts by the area it paints).
bool OverlapsMessageWindow(TVkAVIPlayer* player, QWidget* target, const QRegion* painted)
{
    if (!target || qobject_cast<TVkAVIPlayer*>(target) || !player->HandleAllocated())
        return false;
    if (ControlOwner(target) != ControlOwner(player))
        return false;
    const QRect area = painted ? painted->boundingRect() : target->rect();
    return ScreenRect(target, area).intersects(ScreenRect(player, player->rect()));
}

// The timer service's thread: posts the tick, nothing else. The player's
// destructor kills the timer (waiting for a running callback) before the
// player goes, and ticks still queued then are dropped with it.
void PlayerTimerProc(UINT uTimerID, UINT, DWORD_PTR dwUser, DWORD_PTR, DWORD_PTR)
{
    PostMessage(reinterpret_cast<QObject*>(dwUser), WM_PLAYERTICK, WPARAM(uTimerID), 0);
}

// The platform's rectangle subtraction: a less b when that leaves one
// rectangle, empty when b covers a, a itself otherwise.
QRect SubtractRect(const QRect& a, const QRect& b)
{
    if (b.contains(a))
        return QRect();
    if (b.left() <= a.left() && b.right() >= a.right()) {
        if (b.top() <= a.top() && b.bottom() >= a.top())
            return QRect(QPoint(a.left(), b.bottom() + 1), a.bottomRight());
        if (b.bottom() >= a.bottom() && b.top() <= a.bottom())
            return QRect(a.topLeft(), QPoint(a.right(), b.top() - 1));
    }
    if (b.top() <= a.top() && b.bottom() >= a.bottom()) {
        if (b.left() <= a.left() && b.right() >= a.left())
            return QRect(QPoint(b.right() + 1, a.top()), a.bottomRight());
        if (b.right() >= a.right() && b.left() <= a.right())
            return QRect(a.topLeft(), QPoint(b.left() - 1, a.bottom()));
    }
    return a;
}

// Copies the source rectangle of src to (dx, dy) of dst, except the pixels
// of the key colour, which leave dst as it was. Both are RGB32; whatever
// falls outside dst is left out.
void KeyColourCopy(const QImage& src, QImage& dst, const QRect& source, int dx, int dy, QRgb key)
{
    const QRect from = source & src.rect();
    const QRect to = QRect(dx + (from.left() - source.left()), dy + (from.top() - source.top()),
                           from.width(), from.height()) &
                     dst.rect();
    if (to.isEmpty())
        return;
    const int sx0 = from.left() + (to.left() - dx - (from.left() - source.left()));
    const int sy0 = from.top() + (to.top() - dy - (from.top() - source.top()));
    key &= 0xFFFFFF;
    for (int y = 0; y < to.height(); ++y) {
        const auto* s = reinterpret_cast<const QRgb*>(src.constScanLine(sy0 + y)) + sx0;
        auto* d = reinterpret_cast<QRgb*>(dst.scanLine(to.top() + y)) + to.left();
        for (int x = 0; x < to.width(); ++x)
            if ((s[x] & 0xFFFFFF) != key)
                d[x] = s[x];
    }
}

void FillRectLTRB(QImage& image, int left, int top, int right, int bottom, const QColor& colour)
{
    if (right <= left || bottom <= top || image.isNull())
        return;
    QPainter p(&image);
    p.fillRect(QRect(left, top, right - left, bottom - top), colour);
}

}  // namespace

const QList<TVkAVIPlayer*>& PlayerList()
{
    return Module().players;
}

HHOOK PlayerHook()
{
    return Module().hook;
}

// The call-window hook, on the user-interface thread before the target
// handles the message. It only sets flags and queues repaints.
LRESULT PlayerCallWndHook(int code, WPARAM wParam, LPARAM lParam)
{
    PlayerModule& m = Module();
    const LRESULT result = CallNextHookEx(m.hook, code, wParam, lParam);
    const auto& call = *reinterpret_cast<const CWPSTRUCT*>(lParam);
    if (call.message != WM_PAINT && call.message != WM_SIZE &&
        !(call.message > CN_BASE && call.message < 0xBDF4))
        return result;
    if (m.snapshotDepth > 0)
        return result;
    QWidget* target = FindControl(call.hwnd);
    const QRegion* painted =
        call.message == WM_PAINT ? reinterpret_cast<const QRegion*>(call.lParam) : nullptr;
    if (painted && InsidePlayersRepaint(target, *painted))
        return result;
    for (TVkAVIPlayer* player : m.players) {
        if (player->HandleAllocated() && player->FTransparent &&
            OverlapsMessageWindow(player, target, painted)) {
            player->FBackDirty = true;
            player->Invalidate();
        }
    }
    return result;
}

namespace {
LRESULT PlayerCallWndHookProc(int code, WPARAM wParam, LPARAM lParam)
{
    return PlayerCallWndHook(code, wParam, lParam);
}
}  // namespace

// The players above this one on its parent (the children after it in
// stacking order) take a new snapshot and repaint.
void InvalidatePlayersAbove(TVkAVIPlayer* player)
{
    QWidget* parent = player->parentWidget();
    if (!parent)
        return;
    const QObjectList& children = parent->children();
    for (qsizetype i = children.size() - 1; i >= 0; --i) {
        if (children[i] == player)
            break;
        auto* above = qobject_cast<TVkAVIPlayer*>(children[i]);
        if (above && !above->isHidden() && !above->Loading() && !above->Destroying()) {
            above->FBackDirty = true;
            above->Invalidate();
        }
    }
}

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
        if (value)
            StartSound(FPosition, FStopFrame);
        else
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
    FStartFrame = int(info.dwStart);
    FStopFrame = int(info.dwLength) - 1;
    FPosition = int(info.dwStart);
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

void TVkAVIPlayer::ComputeGeometry()
{
    FOffsetX = 0;
    FOffsetY = 0;
    FDesignBorder = Designing() ? 1 : 0;
    if (FOpened) {
        FDrawWidth = FFrameWidth;
        FDrawHeight = FFrameHeight;
    } else {
        FDrawWidth = Width();
        FDrawHeight = Height();
    }
    if (!FStretch && FCenter) {
        // Halves round toward zero: a frame larger than the control shows
        // its middle.
        FOffsetX = (Width() - FDrawWidth) / 2;
        FOffsetY = (Height() - FDrawHeight) / 2;
    }
    if (FTransparent)
        return;
    FInsetX = FOffsetX > 0 ? 0 : FDesignBorder;
    FInsetY = FOffsetY > 0 ? 0 : FDesignBorder;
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
        AVIStreamGetFrame(FFrameGetter, FPosition < FStopFrame ? FPosition + 1 : FStartFrame);
    NotifyStart();
    FActive = true;
    if (FAudioStream)
        StartSound(FPosition, FStopFrame);
    // The ticks keep the stream's exact period (scale / rate seconds), not
    // FTimerPeriod's whole milliseconds: at 24 or 29.97 frames per second a
    // rounded period would drift from the sound by half a second a minute.
    FTimerId = timeSetPeriodicEvent(info.dwScale, info.dwRate, PlayerTimerProc, DWORD_PTR(this));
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

void TVkAVIPlayer::HandleTick()
{
    if (!FActive)
        return;
    HandleRangeEnd();
    ++FPosition;
    if (FActive && !FBusy) {
        DrawNow();
        InvalidatePlayersAbove(this);
    }
    if (FActive && OnFrame)
        OnFrame(this);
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
    StartSound(FStartFrame, FStopFrame);
}

void TVkAVIPlayer::StartSound(int FromFrame, int ToFrame)
{
    if (!FAudioStream || !FPlaySound)
        return;
    // The audio sample playing at the frame's time starts the sound; a
    // sample of compressed sound may be a block of many milliseconds,
    // whose sound before the frame's time the device drops.
    const LONG startMs = AVIStreamSampleToTime(FVideoStream, FromFrame);
    const LONG from = AVIStreamTimeToSample(FAudioStream, startMs);
    const LONG to = AVIStreamTimeToSample(FAudioStream, AVIStreamSampleToTime(FVideoStream, ToFrame));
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
            HandleTick();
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

// ---- drawing

bool TVkAVIPlayer::PaintBlocked() const
{
    if (FBusy || Loading())
        return true;
    QWidget* parent = parentWidget();
    if (!parent)
        return true;
    if (auto* control = qobject_cast<TCustomControl*>(parent); control && control->Loading())
        return true;
    if (!HandleAllocated())
        return true;
    return isHidden() && !Designing();
}

QImage& TVkAVIPlayer::Picture()
{
    if (picture_.size() != size()) {
        picture_ = QImage(size(), QImage::Format_RGB32);
        picture_.fill(Color());
    }
    return picture_;
}

void TVkAVIPlayer::DrawNow()
{
    if (PaintBlocked())
        return;
    // A draw outside a paint repaints at once, which also does the paint
    // the control may have been waiting for: it erases as that paint would.
    if (!FPaintDC)
        EraseBackground();
    QImage& dc = FPaintDC ? *FPaintDC : Picture();
    if (FTransparent || FOpened)
        DrawFrame(dc);
    else if (!dc.isNull())
        dc.fill(Color());
    DrawDesignOutline();
    if (!FPaintDC) {
        // Outside a paint: the picture goes on the screen before returning.
        pictureReady_ = true;
        repaint();
        pictureReady_ = false;
    }
}

void TVkAVIPlayer::DrawFrame(QImage& dc)
{
    if (PaintBlocked())
        return;
    if (FTransparent && (FBackDirty || !FActive)) {
        if (FPaintDC) {
            // Qt cannot render the parent while it is painting it: this
            // paint shows the snapshot there is, and a draw right after it
            // takes a new one.
            QueueRefresh();
        } else {
            SnapshotBackground();
            FBackDirty = false;
        }
    }
    // Restored on every path; a draw nested in a snapshot stays busy.
    struct Busy {
        bool& busy;
        bool was;
        ~Busy() { busy = was; }
    } restore{FBusy, FBusy};
    FBusy = true;

    const auto* frame =
        FOpened ? static_cast<const BITMAPINFOHEADER*>(AVIStreamGetFrame(FFrameGetter, FPosition))
                : nullptr;
    frameDrawn_ = frame != nullptr;
    ComputeGeometry();
    const int drawWidth = FStretch ? Width() : FDrawWidth;
    const int drawHeight = FStretch ? Height() : FDrawHeight;
    const void* bits = nullptr;
    if (frame)
        bits = reinterpret_cast<const std::uint8_t*>(frame) + frame->biSize +
               4 * std::size_t(frame->biClrUsed);

    if (!FTransparent) {
        // Without a frame nothing is drawn: the picture stays as it was.
        if (frame && !dc.isNull())
            DrawDibDraw(FDrawDib, &dc, FOffsetX, FOffsetY, drawWidth - 2 * FInsetX,
                        drawHeight - 2 * FInsetY, frame, bits, 0, 0, FDrawWidth, FDrawHeight,
                        DDF_HALFTONE);
        return;
    }

    if (dc.isNull())
        return;
    // The composite is built in the picture itself; with the design
    // border, which the composite must leave alone, in a copy.
    const int b = FDesignBorder;
    const bool direct = b == 0 && dc.size() == size() && dc.format() == QImage::Format_RGB32;
    QImage copy;
    if (!direct)
        copy = QImage(size(), QImage::Format_RGB32);
    QImage& composite = direct ? dc : copy;
    if (FBackDC && FBackDC->size() == composite.size() &&
        FBackDC->bytesPerLine() == composite.bytesPerLine()) {
        std::memcpy(composite.bits(), FBackDC->constBits(), std::size_t(composite.sizeInBytes()));
    } else {
        composite.fill(Color());
    }
    if (frame && drawWidth > 0 && drawHeight > 0) {
        // The scaled frame's buffer is kept from frame to frame.
        if (scaled_.size() != QSize(drawWidth, drawHeight))
            scaled_ = QImage(drawWidth, drawHeight, QImage::Format_RGB32);
        const int frameHeight = frame->biHeight < 0 ? -frame->biHeight : frame->biHeight;
        if (frame->biWidth < FDrawWidth || frameHeight < FDrawHeight)
            scaled_.fill(Qt::black);  // a frame smaller than its stream says leaves a rest
        if (DrawDibDraw(FDrawDib, &scaled_, 0, 0, drawWidth, drawHeight, frame, bits, 0, 0,
                        FDrawWidth, FDrawHeight, DDF_HALFTONE)) {
            // The key colour is the bottom-left pixel of the frame as it shows.
            const QRgb key = scaled_.pixel(0, drawHeight - 1);
            KeyColourCopy(scaled_, composite, scaled_.rect(), FOffsetX, FOffsetY, key);
        }
    }
    if (!direct) {
        QPainter p(&dc);
        p.drawImage(QPoint(b, b), composite, QRect(b, b, Width() - 2 * b, Height() - 2 * b));
    }
}

void TVkAVIPlayer::QueueRefresh()
{
    if (refreshQueued_)
        return;
    refreshQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            refreshQueued_ = false;
            DrawNow();
        },
        Qt::QueuedConnection);
}

void TVkAVIPlayer::SnapshotBackground()
{
    QWidget* parent = parentWidget();
    if (!parent || size().isEmpty())
        return;
    const bool wasBusy = FBusy;
    FBusy = true;
    PlayerModule& m = Module();
    ++m.snapshotDepth;
    // Rendered into an image of its own: the parent may send this control
    // a pending size on the way, which releases the snapshot.
    QImage snapshot(size(), QImage::Format_RGB32);
    snapshot.fill(parent->palette().color(parent->backgroundRole()));
    // The parent paints the control's rectangle and every child over it
    // (this control paints nothing while FBusy is set), lined up with the
    // control's own pixels.
    // Qt leaves out what an opaque widget covers; for the snapshot this
    // control must count as see-through.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    PaintTo(parent, &snapshot, geometry());
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    FBackDC = std::make_unique<QImage>(std::move(snapshot));
    --m.snapshotDepth;
    FBusy = wasBusy;
}

void TVkAVIPlayer::ReleaseBackground()
{
    FBackDC.reset();
}

void TVkAVIPlayer::DrawDesignOutline()
{
    if (!Designing())
        return;
    QImage& dc = FPaintDC ? *FPaintDC : Picture();
    if (dc.isNull())
        return;
    QPainter p(&dc);
    p.setPen(QPen(Qt::black, 1, Qt::DotLine));
    p.setBrush(Qt::NoBrush);
    p.drawRect(0, 0, Width() - 1, Height() - 1);
}

void TVkAVIPlayer::EraseBackground()
{
    if (PaintBlocked() || FTransparent || FStretch)
        return;
    ComputeGeometry();
    const int w = FDrawWidth;
    const int h = FDrawHeight;
    const int b = FDesignBorder;
    QImage& dc = Picture();
    const QColor colour = Color();
    FillRectLTRB(dc, b, b, Width(), FOffsetY, colour);
    FillRectLTRB(dc, b, FOffsetY, FOffsetX, Height(), colour);
    FillRectLTRB(dc, FOffsetX, FOffsetY + h, Width() - 2 * b, Height() - 2 * b, colour);
    FillRectLTRB(dc, FOffsetX + w, FOffsetY, Width() - 2 * b, FOffsetY + h, colour);
}

void TVkAVIPlayer::paintEvent(QPaintEvent* event)
{
    // While blocked (during a snapshot above all) nothing is painted, so
    // what lies behind the control shows.
    if (PaintBlocked())
        return;
    QImage& picture = Picture();
    if (!pictureReady_) {
        FPaintDC = &picture;
        EraseBackground();
        DrawNow();
        FPaintDC = nullptr;
    }
    NotePlayerPaint(this, event->region());
    QPainter p(this);
    p.drawImage(event->rect(), picture, event->rect());
}

void TVkAVIPlayer::moveEvent(QMoveEvent* event)
{
    TCustomControl::moveEvent(event);
    FBackDirty = true;
    DrawNow();
    InvalidatePlayersAbove(this);
}

void TVkAVIPlayer::resizeEvent(QResizeEvent* event)
{
    // The size may change in the middle of a snapshot (Qt sends a shown
    // widget's pending size before it renders): busy stays as it was.
    const bool wasBusy = FBusy;
    FBusy = true;
    ReleaseBackground();
    TCustomControl::resizeEvent(event);
    FBackDirty = true;
    FBusy = wasBusy;
    ApplyAutoSize();
    if (!FActive)
        DrawNow();
    InvalidatePlayersAbove(this);
}
