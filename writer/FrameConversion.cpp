// Drawing each frame onto the work canvas and converting the canvas into a
// device-independent bitmap at the movie's depth.
#include <algorithm>
#include <cstring>
#include <memory>

#include "AviWriterComp.h"

namespace {

// biBitCount for a pixel format; 0 for the formats the writer does not
// convert to.
int BitCount(TPixelFormat format)
{
    // Formats outside these four give 0, which DepthOfPixelFormat and BuildFrameHeader treat
    // differently.
    switch (format) {
    case pf1bit:
        return 1;
    case pf4bit:
        return 4;
    case pf8bit:
        return 8;
    case pf24bit:
        return 24;
    default:
        return 0;
    }
}

}  // namespace

// Falls back to 24 bits for a format BitCount does not know, where BuildFrameHeader raises for the
// same format.
int DepthOfPixelFormat(TPixelFormat format)
{
    const int bits = BitCount(format);
    return bits != 0 ? bits : 24;
}

// Stretch leaves the switch by its break, so the last return also answers for a value outside the
// enumeration.
const char* PlacementName(TPlacement placement)
{
    switch (placement) {
    case TPlacement::Fit:
        return "fit";
    case TPlacement::Fill:
        return "fill";
    case TPlacement::TopLeft:
        return "none";
    case TPlacement::Stretch:
        break;
    }
    return "stretch";
}

// Runs PlacementName over the four placements, so the spelling is kept in one place. The match is
// case-sensitive, and an unknown name gives no value.
std::optional<TPlacement> PlacementOfName(const QString& name)
{
    for (const TPlacement p : {TPlacement::Stretch, TPlacement::Fit, TPlacement::Fill, TPlacement::TopLeft})
        if (name == QLatin1String(PlacementName(p)))
            return p;
    return std::nullopt;
}

// Gives the part of the frame to draw on and the part of the picture to draw there. Fit shrinks
// the first and keeps the whole picture; Fill keeps the whole frame and crops the second. A side
// of zero or less gives empty rectangles, which also keeps the divisions below from dividing by
// zero.
TPlacedRect PlacePicture(QSize picture, QSize frame, TPlacement placement)
{
    if (picture.width() <= 0 || picture.height() <= 0 || frame.width() <= 0 || frame.height() <= 0)
        return {};
    const QRect whole(QPoint(0, 0), picture);
    const QRect all(QPoint(0, 0), frame);
    // Sides are at most a bitmap's (MaxImagePixels), so the products fit.
    const std::int64_t w = picture.width(), h = picture.height();
    const std::int64_t fw = frame.width(), fh = frame.height();
    // a * b / c to the nearest whole number, halves up, kept in [1, limit].
    const auto scaled = [](std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t limit) {
        // Adding c before dividing by 2c rounds to the nearest: 3 * 1 / 2 gives (6 + 2) / 4 = 2.
        // The lower limit of 1 keeps a very thin picture from losing a side altogether.
        return int(std::clamp((2 * a * b + c) / (2 * c), std::int64_t(1), limit));
    };
    // True when the picture is wider for its height than the frame.
    const bool wider = w * fh > h * fw;
    switch (placement) {
    case TPlacement::Stretch:
        break;
    case TPlacement::TopLeft:
        // The picture keeps its own size, so it may reach past the frame or leave part of it
        // uncovered.
        return {whole, whole};
    case TPlacement::Fit: {
        // A 4000x3000 picture in a 1280x720 frame is not the wider one: the height becomes 720,
        // the width 4000 * 720 / 3000 = 960, and the bars are 160 pixels on either side.
        const QSize size = wider ? QSize(int(fw), scaled(h, fw, w, fh)) : QSize(scaled(w, fh, h, fw), int(fh));
        return {QRect(QPoint(int(fw - size.width()) / 2, int(fh - size.height()) / 2), size), whole};
    }
    case TPlacement::Fill: {
        // The same 4000x3000 picture keeps its full width here and gives up height: 4000 * 720 /
        // 1280 = 2250 rows are used, starting at row 375.
        const QSize size = wider ? QSize(scaled(h, fw, fh, w), int(h)) : QSize(int(w), scaled(w, fh, fw, h));
        return {all, QRect(QPoint(int(w - size.width()) / 2, int(h - size.height()) / 2), size)};
    }
    }
    return {all, whole};
}

// Draws a still frame. TopLeft fills the frame with the colour of the picture's corner pixel
// instead of the background, then draws the picture unscaled.
void RenderFrame(TBitmap& canvas, const TBitmap& source, TPlacement placement, TColor background)
{
    TCanvas& c = *canvas.Canvas();
    const QRect frame(0, 0, canvas.Width(), canvas.Height());
    if (placement == TPlacement::TopLeft) {
        try {
            const TColor corner = source.Canvas()->Pixel(0, 0);
            c.Brush().SetColor(corner);
            c.Brush().SetStyle(bsSolid);
            c.FillRect(frame);
            c.Draw(0, 0, source);
            return;
        } catch (const std::exception&) {
            // Fall through to the scaled drawing over whatever is there.
        }
        // Makes the code below treat the frame as stretched, so PlacePicture returns the whole
        // frame and the background fill is skipped.
        placement = TPlacement::Stretch;
    }
    const TPlacedRect placed = PlacePicture(QSize(source.Width(), source.Height()), frame.size(), placement);
    if (placement != TPlacement::Stretch) {
        // The bars of a fitted picture, and whatever a picture with
        // transparent parts lets through.
        c.Brush().SetColor(background);
        c.Brush().SetStyle(bsSolid);
        c.FillRect(frame);
    }
    c.StretchDraw(placed.dest, source, placed.source);
}

// The view for frame k of n. The position t runs from 0 at the first frame to 1 at frame n - 1, so
// both ends of the path are shown; a single frame shows the start. A k outside the range is held
// at the nearer end.
QRectF PathView(const TViewPath& path, std::int64_t k, std::int64_t n)
{
    double t = n > 1 ? double(std::clamp<std::int64_t>(k, 0, n - 1)) / double(n - 1) : 0.0;
    // Slows the movement at both ends without moving them: 0 stays 0 and 1 stays 1, while 0.25
    // becomes 0.0625 * 2.5 = 0.15625.
    if (path.ease)
        t = t * t * (3 - 2 * t);
    const auto mix = [t](double a, double b) { return a + (b - a) * t; };
    return QRectF(mix(path.from.x(), path.to.x()), mix(path.from.y(), path.to.y()),
                  mix(path.from.width(), path.to.width()), mix(path.from.height(), path.to.height()));
}

QRectF ZoomView(const QRectF& placed, double zoom, std::int64_t k, std::int64_t n)
{
    if (n < 2 || k <= 0)
        return placed;
    // The scale grows evenly from 1 to zoom at the last frame. With zoom 2 and n 5, frame 2 has 1
    // + 2 / 4 = 1.5, so the view is two thirds of the placed width and height around the same
    // centre.
    const double s = 1 + (zoom - 1) * double(std::min(k, n - 1)) / double(n - 1);
    const QSizeF size = placed.size() / s;
    return QRectF(placed.center() - QPointF(size.width() / 2, size.height() / 2), size);
}

void RenderMovingFrame(TBitmap& canvas, const TBitmap& source, TPlacement placement, TColor background,
                       const std::optional<TViewPath>& path, double zoom, std::int64_t k, std::int64_t n)
{
    // Without a path, a frame that is not zoomed yet is the same as a still one and takes the
    // whole-pixel drawing of RenderFrame.
    if (!path && (zoom == 1.0 || k <= 0 || n < 2)) {
        RenderFrame(canvas, source, placement, background);
        return;
    }
    const QRect frame(0, 0, canvas.Width(), canvas.Height());
    QRect dest = frame;
    QRectF view;
    TColor fill = background;
    // A path takes the place of the zoom: when both are given, the zoom factor is not used.
    if (path) {
        view = PathView(*path, k, n);
        const double fw = frame.width(), fh = frame.height();
        if (placement == TPlacement::Fill) {
            // The middle of the view of the frame's shape.
            if (view.width() * fh > view.height() * fw) {
                const double w = view.height() * fw / fh;
                view = QRectF(view.x() + (view.width() - w) / 2, view.y(), w, view.height());
            } else {
                // A 400x300 view for a 1280x720 frame keeps its width and is cut to 400 * 720 /
                // 1280 = 225 rows, 37.5 from its top.
                const double h = view.width() * fh / fw;
                view = QRectF(view.x(), view.y() + (view.height() - h) / 2, view.width(), h);
            }
        } else if (placement != TPlacement::Stretch) {
            // Fit and TopLeft both show the whole view inside the frame here. A 400x300 view in
            // 1280x720 is scaled by the smaller of 3.2 and 2.4, which gives 960x720. The clamps
            // keep rounding from making a side zero or larger than the frame.
            const double scale = std::min(fw / view.width(), fh / view.height());
            const int w = std::clamp(int(std::lround(view.width() * scale)), 1, frame.width());
            const int h = std::clamp(int(std::lround(view.height() * scale)), 1, frame.height());
            dest = QRect((frame.width() - w) / 2, (frame.height() - h) / 2, w, h);
        }
    } else {
        if (placement == TPlacement::TopLeft) {
            const TColor corner = source.Canvas()->Pixel(0, 0);
            // A corner that cannot be read leaves the background as the fill.
            if (corner != CLR_INVALID)
                fill = corner;
        }
        const TPlacedRect placed = PlacePicture(QSize(source.Width(), source.Height()), frame.size(), placement);
        dest = placed.dest;
        view = ZoomView(QRectF(placed.source), zoom, k, n);
    }
    if (placement != TPlacement::Stretch) {
        TCanvas& c = *canvas.Canvas();
        c.Brush().SetColor(fill);
        c.Brush().SetStyle(bsSolid);
        c.FillRect(frame);
    }
    // The view stays fractional up to this call, so a slow movement is not rounded to whole source
    // pixels on the way.
    DrawView(canvas, dest, source, view);
}

// Joins neighbouring equal frames into runs and gives run number r the path paths[r]. The frames A
// A B make two runs, so paths[1] belongs to B.
std::vector<TSlide> BuildSlides(const std::vector<TFrameRef>& frames, int crossfade,
                                const std::vector<std::optional<TViewPath>>& paths)
{
    std::vector<TFrameRun> runs;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (!runs.empty() && frames[i] == runs.back().picture) {
            ++runs.back().frames;
            continue;
        }
        TFrameRun run;
        run.picture = frames[i];
        // Before the push, the number of runs is the index this run will get. Runs beyond the end
        // of paths have no path.
        if (runs.size() < paths.size())
            run.path = paths[runs.size()];
        runs.push_back(run);
    }
    return BuildSlides(runs, crossfade);
}

std::vector<TSlide> BuildSlides(const std::vector<TFrameRun>& runs, int crossfade)
{
    std::vector<TSlide> slides;
    for (const TFrameRun& run : runs) {
        if (run.frames <= 0)
            continue;
        // Equal neighbours become one slide unless either has a path, because a path is spread
        // over the frames of its own run. Empty runs are skipped first, so A for 3 frames, B for 0
        // and A for 2 give one slide of 5.
        if (!slides.empty() && run.picture == slides.back().picture && !run.path && !slides.back().path) {
            slides.back().frames += run.frames;
            continue;
        }
        TSlide slide;
        slide.picture = run.picture;
        slide.frames = run.frames;
        slide.path = run.path;
        slides.push_back(slide);
    }
    // Done after the merging, so the limit uses the final lengths. A slide of 5 frames with a
    // cross-fade of 10 gets 4. The last slide has no successor and keeps its initial value.
    for (std::size_t i = 0; i + 1 < slides.size(); ++i)
        slides[i].fadeFrames = int(std::clamp<std::int64_t>(crossfade, 0, slides[i].frames - 1));
    return slides;
}

void BuildFrameHeader(TBitmap& bitmap, BITMAPINFOHEADER& header, TPixelFormat format)
{
    DIBSECTION ds;
    std::memset(&ds, 0, sizeof ds);
    ds.dsBmih.biSize = 0;
    const int got = GetObject(bitmap.Handle(), int(sizeof ds), &ds);
    if (got == 0)
        throw Exception(QString::fromLatin1(writermsg::InvalidImage));
    // A DIB section fills in its own information header. For another bitmap biSize keeps the 0 set
    // above, and the header is built from the width and height alone.
    if (got >= 64 && ds.dsBmih.biSize >= 40) {
        header = ds.dsBmih;
    } else {
        std::memset(&header, 0, sizeof header);
        header.biSize = 40;
        header.biWidth = ds.dsBm.bmWidth;
        header.biHeight = ds.dsBm.bmHeight;
    }
    const int bits = BitCount(format);
    if (bits == 0)
        throw Exception(QString::fromLatin1(writermsg::InvalidPixelFormat));
    header.biBitCount = WORD(bits);
    header.biPlanes = 1;
    header.biCompression = BI_RGB;
    // Widened before the sign is changed, so the lowest 32-bit height does not overflow. The
    // header keeps its sign, which tells a top-down bitmap.
    const std::int64_t height = header.biHeight < 0 ? -std::int64_t(header.biHeight) : header.biHeight;
    const std::int64_t image = std::int64_t(DibRowBytes(header.biWidth, bits)) * height;
    // The graphics layer caps bitmap sizes well below this; a frame whose
    // size does not fit the header's 32-bit field cannot be stored.
    if (image > 0x7FFFFFFF)
        throw Exception(QString::fromLatin1(writermsg::InvalidImage));
    header.biSizeImage = DWORD(image);
}

// The buffer sizes FetchFrameBits needs for the same bitmap and format, taken from the same header
// code.
void QueryFrameSizes(TBitmap& bitmap, int& headerSize, int& imageSize, TPixelFormat format)
{
    BITMAPINFOHEADER scratch;
    BuildFrameHeader(bitmap, scratch, format);
    // Up to 8 bits, a colour table of four bytes per colour follows the header: 40 + 4 * 256 =
    // 1064 bytes at 8 bits.
    headerSize = scratch.biBitCount <= 8 ? 40 + 4 * (1 << scratch.biBitCount) : 40;
    imageSize = int(scratch.biSizeImage);
}

// The header buffer must have room for the colour table too, since GetDIBits writes it behind the
// header at 8 bits or fewer. A bad image or format raises; a failed copy returns false.
bool FetchFrameBits(TBitmap& bitmap, void* header, void* pixels, TPixelFormat format)
{
    auto* info = static_cast<BITMAPINFO*>(header);
    BuildFrameHeader(bitmap, info->bmiHeader, format);
    std::unique_ptr<GraphicsDeviceContext, BOOL (*)(HDC)> dc(CreateCompatibleDC(nullptr), DeleteDC);
    // GetDIBits takes a count of rows, so a top-down bitmap's negative height is turned positive
    // here.
    const LONG rows = info->bmiHeader.biHeight < 0 ? -info->bmiHeader.biHeight
                                                   : info->bmiHeader.biHeight;
    const int copied = GetDIBits(dc.get(), bitmap.Handle(), 0, UINT(rows), pixels, info,
                                 DIB_RGB_COLORS);
    return copied != 0;
}
