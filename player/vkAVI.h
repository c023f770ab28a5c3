// TVkAVIPlayer: a control that shows one AVI movie. It opens the file
// named by FileName, draws the frame at Position (at the frame's own size,
// centred or at the top-left corner, or stretched over the control), plays
// a range of frames on a timer with a repetition count, and can draw its
// frames transparently: the pixels of the frame's key colour (its
// bottom-left pixel) show what lies behind the control.
//
// The module keeps the list of live players and, while it is not empty, a
// call-window hook that tells transparent players when a control of their
// form that overlaps them paints, resizes or changes its look
// (PlayerList.cpp). Properties, opening and playback are in vkAVI.cpp,
// drawing in PlayerDrawing.cpp, the picture arithmetic in Compositing.cpp.
//
// Everything here runs on the user-interface thread, except the timer
// callback, which only posts the tick message.
#pragma once

#include <QImage>
#include <QList>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

#include "AudioPlay.h"
#include "AviFile.h"
#include "Controls.h"
#include "DrawDib.h"

// A notify event: the handler gets the control as Sender.
using TNotifyEvent = std::function<void(QObject* Sender)>;

// The tick that the timer posts for each frame (the first private message).
constexpr UINT WM_PLAYERTICK = WM_USER + 1;
// MM_WOM_DONE (a wave-out buffer has finished playing; lParam is its
// header) comes with the wave-out device's header, through AudioPlay.h.

// Nothing derives from the player: its destructor and its notices rely on
// being the whole object.
class TVkAVIPlayer final : public TCustomControl {
    Q_OBJECT
public:
    explicit TVkAVIPlayer(QWidget* parent);
    ~TVkAVIPlayer() override;

    bool Active() const { return FActive; }
    void SetActive(bool value);
    bool AutoSize() const { return FAutoSize; }
    void SetAutoSize(bool value);
    bool Center() const { return FCenter; }
    void SetCenter(bool value);
    QString FileName() const { return FFileName; }
    void SetFileName(const QString& value);
    bool PlaySound() const { return FPlaySound; }
    void SetPlaySound(bool value);
    int Repetitions() const { return FRepetitions; }
    void SetRepetitions(int value);
    int StartFrame() const { return FStartFrame; }
    void SetStartFrame(int value);
    int StopFrame() const { return FStopFrame; }
    void SetStopFrame(int value);
    bool Stretch() const { return FStretch; }
    void SetStretch(bool value);
    // With Stretch: the frame is scaled to the largest size that keeps its
    // shape inside the control, centred, the rest in the control's colour
    // (opaque) or what lies behind it (transparent). Without Stretch it
    // changes nothing.
    bool KeepAspect() const { return FKeepAspect; }
    void SetKeepAspect(bool value);
    // The open movie's frame size (the video stream's); empty when closed.
    QSize FrameSize() const { return FOpened ? QSize(FFrameWidth, FFrameHeight) : QSize(); }
    bool Transparent() const { return FTransparent; }
    void SetTransparent(bool value);
    int Position() const { return FPosition; }
    // Stops playback, clamps, stores and invalidates: the frame appears at
    // the next paint.
    void SetPosition(int value);
    // The video stream's length while a movie is open, else 0.
    int FrameCount() const { return FFrameCount; }
    // A movie is open (a movie of no frames is open too).
    bool Opened() const { return FOpened; }
    // Why the last opening left the control closed: the library's result
    // of opening the file, AVIERR_NODATA when it has no video stream,
    // AVIERR_NOCOMPRESSOR when its frames cannot be decoded; S_OK after a
    // successful opening or when nothing was asked.
    HRESULT OpenError() const { return openError_; }
    // Whether the last draw of a movie frame had the frame at Position to
    // show; false when the frame getter could not deliver it (a frame that
    // does not decode, a position past the end), and the picture then
    // still shows the frame drawn before.
    bool FrameDrawn() const { return frameDrawn_; }
    // The movie's frame `frame` as the frame getter gives it, at its own
    // size, whatever the control shows of it (scaled, centred, cut, keyed):
    // what an export writes. False, leaving `image` alone, when no movie is
    // open or the frame cannot be decoded. `image` keeps its pixels from
    // call to call when the size stays.
    bool FrameImage(int frame, QImage& image);

    TNotifyEvent OnOpen;
    TNotifyEvent OnClose;
    TNotifyEvent OnStart;
    TNotifyEvent OnStop;
    // After a playback tick has moved Position and drawn the frame: lets
    // the control's users show where playback is.
    TNotifyEvent OnFrame;

    // Stops any playback and plays FromFrame .. ToFrame Count times (0 or
    // less: endlessly) at the stream's frame rate. Returns without drawing:
    // each tick advances Position by one frame and draws it. The frame
    // numbers are 16 bits wide, as callers of this form pass them; PlayFrames
    // takes any frame of any movie.
    void Play(WORD FromFrame, WORD ToFrame, int Count);
    // Play over full 32-bit frame numbers. When the timer service refuses
    // the stream's frame period (a rate of 0, or over 2000 frames per
    // second), nothing starts: no OnStart, Active stays False.
    void PlayFrames(int FromFrame, int ToFrame, int Count);
    // Ends playback; when it was running, fires OnStop and draws the frame
    // at Position before returning.
    void Stop();
    // Clamps a frame number to 0 .. FrameCount - 1 while a movie is open.
    void ClampFrame(int& frame) const;
    // Draws the current picture on the control before returning.
    void DrawNow();
    bool PaintBlocked() const;

protected:
    void Loaded() override;
    void CreateParams(TCreateParams& params) override;
    void WndProc(TMessageEvent& message) override;
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    friend void InvalidatePlayersAbove(TVkAVIPlayer* player);
    friend LRESULT PlayerCallWndHook(int code, WPARAM wParam, LPARAM lParam);

    void OpenMovie();
    void CloseMovie();
    void NotifyOpen();
    void NotifyClose();
    void NotifyStart();
    void NotifyStop();

    void Reopen();
    void ApplyAutoSize();
    void ComputeGeometry();
    void DrawFrame(QImage& dc);
    void SnapshotBackground();
    // Draws again once the current paint is over.
    void QueueRefresh();
    void ReleaseBackground();
    void DrawDesignOutline();
    void EraseBackground();
    // A tick: from the timer (timerTick) or sent by hand, which stands for
    // "the next frame is due".
    void HandleTick(bool timerTick);
    // At the range's end: stops, or begins the next pass.
    void HandleRangeEnd();
    // The time of the control's frame `frame` in the stream's milliseconds.
    std::int64_t FrameMs(int frame) const;
    // Playback's clock: frame `frame` is on screen from now on.
    void Anchor(int frame);
    // The steady clock's moment (timeSteadyNow) at which `frame` is due.
    std::int64_t DueAt(int frame) const;
    // The sound being heard, in ms from the sound's start, while it plays
    // and moves; false when playback goes by the steady clock.
    bool SoundClock(std::int64_t& heard);
    void StartSound(int FromFrame, int ToFrame);
    // The library's sample number of the control's frame `frame` (see
    // FStreamStart); -1 past the stream's numbers.
    LONG StreamSample(std::int64_t frame) const;
    // The control's picture, at the control's size.
    QImage& Picture();

    // The picture being painted while a paint is handled; none otherwise.
    QImage* FPaintDC = nullptr;
    bool FActive = false;
    bool FAutoSize = true;
    bool FCenter = true;
    QString FFileName;
    bool FOpened = false;
    int FRepetitions = 0;
    int FStartFrame = 1;
    int FStopFrame = 0;
    bool FTransparent = true;
    bool FStretch = false;
    bool FKeepAspect = false;
    int FFrameCount = 0;
    int FFrameWidth = 0;
    int FFrameHeight = 0;
    bool FPlaySound = true;
    PAVIFILE FAviFile = nullptr;
    PAVISTREAM FAudioStream = nullptr;
    PAVISTREAM FVideoStream = nullptr;
    int FPosition = 0;
    // The video stream's first sample (AVIStreamStart). The control counts
    // frames from the stream's start, whatever number the stream gives its
    // first sample: frame n is the library's sample FStreamStart + n, in
    // the frame getter and in the stream's time.
    LONG FStreamStart = 0;
    UINT FTimerId = 0;
    PGETFRAME FFrameGetter = nullptr;
    // A frame draw or a background snapshot is under way: painting waits.
    bool FBusy = false;
    // The background snapshot: what lies behind the control, at its size.
    std::unique_ptr<QImage> FBackDC;
    int FRepeatsLeft = 0;
    UINT FTimerPeriod = 0;
    // Playback's clock: the stream's time FOriginMs is (or was) on screen
    // at FOrigin on the steady clock (nanoseconds, timeSteadyNow). Every
    // frame is due at FOrigin + its time - FOriginMs, an absolute deadline;
    // while sound plays, each tick moves FOrigin to where the sound being
    // heard says it lies, so the picture follows the sound's clock.
    std::int64_t FOrigin = 0;
    std::int64_t FOriginMs = 0;
    // The sound's position last seen, and when it last changed.
    std::int64_t FLastHeard = -1;
    std::int64_t FLastHeardAt = 0;
    bool FBackDirty = true;
    bool FResizeRedraw = true;
    std::unique_ptr<TAudioPlay> FAudio;
    HDRAWDIB FDrawDib = nullptr;
    int FOffsetX = 0;
    int FOffsetY = 0;
    int FDesignBorder = 0;
    int FInsetX = 0;
    int FInsetY = 0;
    int FDrawWidth = 0;
    int FDrawHeight = 0;
    // The size a stretched frame is drawn at: the control's, or less with
    // KeepAspect.
    int FFitWidth = 0;
    int FFitHeight = 0;

    // What the control shows: every draw composes into it and every paint
    // copies it to the screen, so a part that a draw leaves alone keeps the
    // picture it had.
    QImage picture_;
    // A DrawNow outside a paint has composed the picture already; the
    // repaint it asks for only copies it.
    bool pictureReady_ = false;
    bool refreshQueued_ = false;
    HRESULT openError_ = S_OK;
    bool frameDrawn_ = false;
    // The transparent draw's scaled frame, kept from frame to frame.
    QImage scaled_;
};

// Every live player, in order of construction.
const QList<TVkAVIPlayer*>& PlayerList();
// The call-window hook, installed exactly while PlayerList is not empty.
HHOOK PlayerHook();
