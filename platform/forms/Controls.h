// Windowed controls that paint themselves, and the call-window hook.
//
// A control's "window handle" is a pointer-sized id of its widget: no
// native child window is ever created for it (a native child would split
// the widget tree on X11 and stop siblings from painting through it).
#pragma once

#include <QColor>
#include <QRegion>
#include <QWidget>

#include "Forms.h"

using HWND = std::uintptr_t;

// The handle of a widget (0 for none) and the widget of a handle. A handle
// names a widget only while it lives: FindControl must be given handles
// that came from a live widget in the same call (a hook record, say).
HWND WindowHandle(const QWidget* widget);
QWidget* FindControl(HWND handle);

// The component that owns a control: the form (top-level window) it sits on.
QWidget* ControlOwner(const QWidget* control);

// Component states.
enum TComponentStateFlag : unsigned {
    csLoading = 0x01,     // being read from a stored form; Loaded comes at the end
    csReading = 0x02,     // its properties are being read
    csDestroying = 0x04,  // its destructor is running
    csDesigning = 0x08,   // placed in a form designer, not running
};

constexpr DWORD WS_EX_TRANSPARENT = 0x00000020;

// The extended style and the window class's other creation parameters that
// a control may change before its window is created.
struct TCreateParams {
    DWORD ExStyle = 0;
};

// A windowed control that paints itself. Its window messages arrive as
// TMessageEvent and go to WndProc; paints, sizes and moves arrive as Qt's
// own events.
class TCustomControl : public QWidget {
    Q_OBJECT
public:
    explicit TCustomControl(QWidget* parent = nullptr);
    ~TCustomControl() override;

    unsigned ComponentState() const { return state_; }
    bool Loading() const { return (state_ & (csLoading | csReading)) != 0; }
    bool Designing() const { return (state_ & csDesigning) != 0; }
    bool Destroying() const { return (state_ & csDestroying) != 0; }
    void SetDesigning(bool designing);

    // Reading a stored form: between BeginLoading and EndLoading property
    // writes only record their values; EndLoading calls Loaded, where the
    // control acts on them.
    void BeginLoading();
    void EndLoading();

    HWND Handle() const { return WindowHandle(this); }
    // The window exists once the widget has been created (on its first show).
    bool HandleAllocated() const;

    // The extended style, from CreateParams when the window is made.
    DWORD ExStyle();
    void SetExStyle(DWORD style) { exStyle_ = style; exStyleKnown_ = true; }

    // The colour of the parts the control does not cover with a picture:
    // the parent's background colour while ParentColor is on.
    QColor Color() const;
    void SetColor(const QColor& colour);
    bool ParentColor() const { return parentColor_; }
    void SetParentColor(bool on);

    int Left() const { return x(); }
    int Top() const { return y(); }
    int Width() const { return width(); }
    int Height() const { return height(); }
    void SetBounds(int left, int top, int w, int h) { setGeometry(left, top, w, h); }
    QRect ClientRect() const { return rect(); }
    QRect BoundsRect() const { return geometry(); }
    // Queues a repaint of the whole control (with erasing).
    void Invalidate() { update(); }

protected:
    // Called once at the end of reading a stored form.
    virtual void Loaded();
    virtual void CreateParams(TCreateParams& params);
    // The control's window messages; the default does nothing.
    virtual void WndProc(TMessageEvent& message);
    bool event(QEvent* event) override;
    // Set at the start of a derived destructor, before it tears down.
    void MarkDestroying() { state_ |= csDestroying; }

private:
    unsigned state_ = 0;
    DWORD exStyle_ = 0;
    bool exStyleKnown_ = false;
    QColor color_;
    bool parentColor_ = true;
};

// The parent paints itself and its visible children into target: the part
// of the parent given by source (in the parent's coordinates) lands at
// (0, 0) of target. A child whose paint does nothing leaves what lies
// behind it.
void PaintTo(QWidget* parent, QPaintDevice* target, const QRect& source);

// ---- the call-window hook

constexpr int WH_CALLWNDPROC = 4;
constexpr int HC_ACTION = 0;

constexpr UINT WM_MOVE = 0x0003;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_ENABLE = 0x000A;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_ERASEBKGND = 0x0014;
constexpr UINT WM_SHOWWINDOW = 0x0018;
constexpr UINT WM_SETFONT = 0x0030;
constexpr UINT WM_DISPLAYCHANGE = 0x007E;
constexpr UINT WM_STYLECHANGED = 0x007D;
constexpr UINT WM_CTLCOLORBTN = 0x0135;
// The framework's notifications to a control: CN_BASE plus the number of
// the window message that gave rise to them.
constexpr UINT CN_BASE = 0xBC00;

// The record of one call that a WH_CALLWNDPROC hook receives (its lParam
// points to it). For WM_PAINT, lParam carries the address of the QRegion
// being painted, in the target's coordinates (unlike the platform's, which
// carries none); WM_SIZE carries the new width and height in the low and
// high words of lParam.
struct CWPSTRUCT {
    LPARAM lParam;
    WPARAM wParam;
    UINT message;
    HWND hwnd;
};

using HHOOK = struct CallWndHook*;
using HOOKPROC = LRESULT (*)(int code, WPARAM wParam, LPARAM lParam);

// Installs a hook that sees, on the user-interface thread, what is sent to
// every widget of the application before the widget handles it: paints
// (WM_PAINT), sizes (WM_SIZE), moves (WM_MOVE), and the changes of a
// control's look as notifications CN_BASE + WM_ENABLE (enabled or
// disabled), + WM_SETFONT (font), + WM_CTLCOLORBTN (palette),
// + WM_STYLECHANGED (style), + WM_SHOWWINDOW (shown or hidden). Only
// WH_CALLWNDPROC for the current thread is supported (module null); null
// otherwise. The newest hook is called first.
HHOOK SetWindowsHookEx(int idHook, HOOKPROC proc, void* module, DWORD threadId);
BOOL UnhookWindowsHookEx(HHOOK hook);
// Passes a call on to the next hook of the chain; 0 after the last.
LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wParam, LPARAM lParam);
DWORD GetCurrentThreadId();
