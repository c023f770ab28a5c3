/*
 * Implements widgets that paint themselves, and a call-window hook built on a Qt event filter. A
 * handle is the widget's own address, so converting either way is just a cast. Messages sent to a
 * control arrive in event(), which passes them to WndProc. Hooks sit in one chain reached through
 * gFilter, which lives from the first hook installed to the last one removed. The filter turns the
 * widget events it knows into a CWPSTRUCT for the newest hook; older hooks hear of a call only if
 * that one uses CallNextHookEx.
 */
#include "Controls.h"

#include <QCoreApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <algorithm>
#include <memory>
#include <unistd.h>
#include <vector>

HWND WindowHandle(const QWidget* widget)
{
    return reinterpret_cast<HWND>(widget);
}

QWidget* FindControl(HWND handle)
{
    return reinterpret_cast<QWidget*>(handle);
}

// A control without a parent is its own window, so it gets itself back.
QWidget* ControlOwner(const QWidget* control)
{
    return control ? control->window() : nullptr;
}

TCustomControl::TCustomControl(QWidget* parent) : QWidget(parent) {}

TCustomControl::~TCustomControl() = default;

void TCustomControl::SetDesigning(bool designing)
{
    state_ = designing ? (state_ | csDesigning) : (state_ & ~csDesigning);
}

void TCustomControl::BeginLoading()
{
    state_ |= csLoading | csReading;
}

void TCustomControl::EndLoading()
{
    // A second call without a new BeginLoading does nothing, so Loaded runs once per load.
    if (!Loading())
        return;
    // Cleared before Loaded runs, so that code there already finds Loading() false.
    state_ &= ~(csLoading | csReading);
    Loaded();
}

void TCustomControl::Loaded() {}

bool TCustomControl::HandleAllocated() const
{
    return testAttribute(Qt::WA_WState_Created);
}

void TCustomControl::CreateParams(TCreateParams&) {}

DWORD TCustomControl::ExStyle()
{
    // CreateParams is asked on first use and its answer kept; after SetExStyle it is not asked at
    // all.
    if (!exStyleKnown_) {
        TCreateParams params;
        CreateParams(params);
        exStyle_ = params.ExStyle;
        exStyleKnown_ = true;
    }
    return exStyle_;
}

QColor TCustomControl::Color() const
{
    // With ParentColor on but no parent, the control falls back to its own colour.
    if (parentColor_ && parentWidget())
        return parentWidget()->palette().color(parentWidget()->backgroundRole());
    if (color_.isValid())
        return color_;
    return palette().color(QPalette::Base);  // the system window colour
}

void TCustomControl::SetColor(const QColor& colour)
{
    color_ = colour;
    parentColor_ = false;
    update();
}

void TCustomControl::SetParentColor(bool on)
{
    parentColor_ = on;
    update();
}

void TCustomControl::WndProc(TMessageEvent&) {}

bool TCustomControl::event(QEvent* e)
{
    // The type test must come first, since it is what makes the cast to TMessageEvent valid.
    if (e->type() == MessageEventType()) {
        WndProc(*static_cast<TMessageEvent*>(e));
        return true;
    }
    return QWidget::event(e);
}

void PaintTo(QWidget* parent, QPaintDevice* target, const QRect& source)
{
    parent->render(target, QPoint(0, 0), QRegion(source),
                   QWidget::DrawWindowBackground | QWidget::DrawChildren);
}

// ---- the call-window hook

struct CallWndHook {
    HOOKPROC proc;
};

namespace {

// The hooks, oldest first, and the one event filter that feeds them.
class HookFilter : public QObject {
public:
    std::vector<std::unique_ptr<CallWndHook>> chain;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Installed on the application, the filter also sees events of objects that are not
        // widgets.
        if (chain.empty() || !watched->isWidgetType())
            return false;
        CWPSTRUCT call{};
        call.hwnd = WindowHandle(static_cast<QWidget*>(watched));
        switch (event->type()) {
        case QEvent::Paint:
            call.message = WM_PAINT;
            // The region belongs to the event, and the record to this stack frame, so a hook must
            // copy what it wants to keep.
            call.lParam = reinterpret_cast<LPARAM>(&static_cast<QPaintEvent*>(event)->region());
            break;
        case QEvent::Resize: {
            const QSize s = static_cast<QResizeEvent*>(event)->size();
            call.message = WM_SIZE;
            // A size of 320 x 200 gives 0x00C80140: 200 (0xC8) in the high word, 320 (0x140) in
            // the low.
            call.lParam = LPARAM((s.width() & 0xFFFF) | ((s.height() & 0xFFFF) << 16));
            break;
        }
        case QEvent::Move:
            call.message = WM_MOVE;
            break;
        case QEvent::EnabledChange:
            call.message = CN_BASE + WM_ENABLE;
            break;
        case QEvent::FontChange:
            call.message = CN_BASE + WM_SETFONT;
            break;
        case QEvent::PaletteChange:
            call.message = CN_BASE + WM_CTLCOLORBTN;
            break;
        case QEvent::StyleChange:
            call.message = CN_BASE + WM_STYLECHANGED;
            break;
        case QEvent::Show:
        case QEvent::Hide:
            call.message = CN_BASE + WM_SHOWWINDOW;
            call.wParam = event->type() == QEvent::Show;
            break;
        default:
            return false;
        }
        // The newest hook first; it passes the call on with CallNextHookEx.
        chain.back()->proc(HC_ACTION, 0, reinterpret_cast<LPARAM>(&call));
        return false;
    }
};

HookFilter* gFilter = nullptr;

}  // namespace

DWORD GetCurrentThreadId()
{
    return DWORD(gettid());
}

HHOOK SetWindowsHookEx(int idHook, HOOKPROC proc, void* module, DWORD threadId)
{
    if (idHook != WH_CALLWNDPROC || !proc || module || threadId != GetCurrentThreadId() ||
        !QCoreApplication::instance())
        return nullptr;
    if (!gFilter) {
        gFilter = new HookFilter;
        QCoreApplication::instance()->installEventFilter(gFilter);
    }
    // Each record has its own allocation, so its address stays a valid handle when the vector
    // grows.
    gFilter->chain.push_back(std::make_unique<CallWndHook>(CallWndHook{proc}));
    return gFilter->chain.back().get();
}

BOOL UnhookWindowsHookEx(HHOOK hook)
{
    if (!gFilter || !hook)
        return 0;
    auto& chain = gFilter->chain;
    const auto it = std::find_if(chain.begin(), chain.end(),
                                 [hook](const auto& h) { return h.get() == hook; });
    if (it == chain.end())
        return 0;
    chain.erase(it);
    if (chain.empty()) {
        delete gFilter;  // removes itself from the application's filters
        gFilter = nullptr;
    }
    return 1;
}

LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wParam, LPARAM lParam)
{
    if (!gFilter)
        return 0;
    auto& chain = gFilter->chain;
    // Stops before index 0, as the oldest hook has no successor: in a chain A, B, C a call from C
    // goes to B, and one from A returns 0.
    for (std::size_t i = chain.size(); i-- > 1;)
        if (chain[i].get() == hook)
            return chain[i - 1]->proc(code, wParam, lParam);
    return 0;
}
