// TVkAVIPlayer's drawing: the picture it composes (the frame through
// DrawDib, or over a snapshot of what lies behind it with the key colour
// left out), the paints that put the picture on the screen, and the
// snapshot's upkeep as the control moves and resizes.
#include "vkAVI.h"

#include "Compositing.h"
#include "PlayerList.h"

#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cstring>

namespace {

// The pixels of a packed DIB as the frame getter gives it: after the
// header and its colour table.
const void* DibBits(const BITMAPINFOHEADER& dib)
{
    return reinterpret_cast<const std::uint8_t*>(&dib) + dib.biSize + 4 * std::size_t(dib.biClrUsed);
}

// Sets a busy flag for its life and gives it back the value it had, on
// every path: a draw nested in a snapshot stays busy.
class BusyGuard {
public:
    explicit BusyGuard(bool& busy) : busy_(busy), was_(busy) { busy_ = true; }
    ~BusyGuard() { busy_ = was_; }
    BusyGuard(const BusyGuard&) = delete;
    BusyGuard& operator=(const BusyGuard&) = delete;

private:
    bool& busy_;
    const bool was_;
};

}  // namespace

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
    FFitWidth = Width();
    FFitHeight = Height();
    if (FStretch && FKeepAspect && FOpened && FFrameWidth > 0 && FFrameHeight > 0) {
        // The largest size of the frame's shape inside the control, centred.
        const QSize fitted = QSize(FFrameWidth, FFrameHeight).scaled(size(), Qt::KeepAspectRatio);
        FFitWidth = std::max(1, fitted.width());
        FFitHeight = std::max(1, fitted.height());
        FOffsetX = (Width() - FFitWidth) / 2;
        FOffsetY = (Height() - FFitHeight) / 2;
    }
    if (FTransparent)
        return;
    FInsetX = FOffsetX > 0 ? 0 : FDesignBorder;
    FInsetY = FOffsetY > 0 ? 0 : FDesignBorder;
}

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

bool TVkAVIPlayer::FrameImage(int frame, QImage& image)
{
    if (!FOpened || FFrameWidth <= 0 || FFrameHeight <= 0)
        return false;
    const LONG sample = StreamSample(frame);
    const auto* dib = sample >= 0 ? static_cast<const BITMAPINFOHEADER*>(AVIStreamGetFrame(FFrameGetter, sample))
                                  : nullptr;
    if (!dib)
        return false;
    if (image.size() != QSize(FFrameWidth, FFrameHeight) || image.format() != QImage::Format_RGB32)
        image = QImage(FFrameWidth, FFrameHeight, QImage::Format_RGB32);
    if (image.isNull())
        return false;
    const int dibHeight = dib->biHeight < 0 ? -dib->biHeight : dib->biHeight;
    if (dib->biWidth < FFrameWidth || dibHeight < FFrameHeight)
        image.fill(Qt::black);  // a frame smaller than its stream says leaves a rest
    return DrawDibDraw(FDrawDib, &image, 0, 0, FFrameWidth, FFrameHeight, dib, DibBits(*dib), 0, 0, FFrameWidth,
                       FFrameHeight, 0) != 0;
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
    const BusyGuard busy(FBusy);

    const auto* frame = FOpened ? static_cast<const BITMAPINFOHEADER*>(
                                      AVIStreamGetFrame(FFrameGetter, StreamSample(FPosition)))
                                : nullptr;
    frameDrawn_ = frame != nullptr;
    ComputeGeometry();
    const int drawWidth = FStretch ? FFitWidth : FDrawWidth;
    const int drawHeight = FStretch ? FFitHeight : FDrawHeight;
    const void* bits = frame ? DibBits(*frame) : nullptr;

    if (!FTransparent) {
        // Without a frame nothing is drawn: the picture stays as it was.
        if (frame && !dc.isNull()) {
            // A frame scaled with its shape leaves bars in the control's colour.
            if (FStretch && (drawWidth < Width() || drawHeight < Height()))
                dc.fill(Color());
            DrawDibDraw(FDrawDib, &dc, FOffsetX, FOffsetY, drawWidth - 2 * FInsetX,
                        drawHeight - 2 * FInsetY, frame, bits, 0, 0, FDrawWidth, FDrawHeight,
                        DDF_HALFTONE);
        }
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
    const BusyGuard busy(FBusy);
    const SnapshotScope scope;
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
    {
        const BusyGuard busy(FBusy);
        ReleaseBackground();
        TCustomControl::resizeEvent(event);
        FBackDirty = true;
    }
    ApplyAutoSize();
    if (!FActive)
        DrawNow();
    InvalidatePlayersAbove(this);
}
