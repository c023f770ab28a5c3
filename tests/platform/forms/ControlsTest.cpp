// The custom-control base (loading, messages, handles) and the
// call-window hook over the application's event filter.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <vector>

#include "Controls.h"

namespace {

// Records what the base hands to its overrides. WndProc keeps just the message number and does not
// call the base, so a message ends here.
class LoadingControl : public TCustomControl {
public:
    using TCustomControl::TCustomControl;
    int loaded = 0;
    std::vector<UINT> messages;

protected:
    void Loaded() override { ++loaded; }
    void WndProc(TMessageEvent& m) override { messages.push_back(m.Msg); }
};

TEST(CustomControl, LoadsOnceAndTakesItsMessages)
{
    QWidget parent;
    LoadingControl c(&parent);
    EXPECT_FALSE(c.Loading());
    c.BeginLoading();
    EXPECT_TRUE(c.Loading());
    // The second call has no BeginLoading to match it. It must not run Loaded again, so the count
    // below stays at 1.
    c.EndLoading();
    c.EndLoading();
    EXPECT_FALSE(c.Loading());
    EXPECT_EQ(c.loaded, 1);

    // A posted message waits in Qt's event queue until processEvents, while a sent one is handled
    // before SendMessage returns. WM_USER + 2 is therefore recorded first although it was issued
    // second.
    PostMessage(&c, WM_USER + 1, 0, 0);
    SendMessage(&c, WM_USER + 2, 0, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(c.messages, (std::vector<UINT>{WM_USER + 2, WM_USER + 1}));

    // A handle is the widget's own id: no native window is made for it.
    EXPECT_EQ(FindControl(c.Handle()), &c);
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    EXPECT_TRUE(c.HandleAllocated());
    EXPECT_FALSE(c.testAttribute(Qt::WA_NativeWindow));
    // internalWinId() reads the id without creating a native window, which winId() would do, so
    // the check cannot cause what it rules out.
    EXPECT_EQ(c.internalWinId(), 0u);
    EXPECT_EQ(ControlOwner(&c), &parent);
}

struct HookCall {
    int hook;
    UINT message;
    HWND hwnd;
    LPARAM lParam;
    QRect painted;  // WM_PAINT: the region's bounds, read during the call
};

// Just WM_PAINT carries a region pointer in lParam. For WM_SIZE it holds packed numbers, which
// must not be read as an address.
QRect PaintedBounds(const CWPSTRUCT& c)
{
    return c.message == WM_PAINT ? reinterpret_cast<const QRegion*>(c.lParam)->boundingRect() : QRect();
}
// Both hooks append here before they pass the call on, so the order of the entries is the order in
// which the hooks ran.
std::vector<HookCall> gCalls;
// Hooks are plain functions without captures, so each finds the handle it needs for CallNextHookEx
// in a global.
HHOOK gFirst = nullptr;
HHOOK gSecond = nullptr;

LRESULT FirstHook(int code, WPARAM wParam, LPARAM lParam)
{
    const auto& c = *reinterpret_cast<const CWPSTRUCT*>(lParam);
    gCalls.push_back({1, c.message, c.hwnd, c.lParam, PaintedBounds(c)});
    return CallNextHookEx(gFirst, code, wParam, lParam);
}

LRESULT SecondHook(int code, WPARAM wParam, LPARAM lParam)
{
    const auto& c = *reinterpret_cast<const CWPSTRUCT*>(lParam);
    gCalls.push_back({2, c.message, c.hwnd, c.lParam, PaintedBounds(c)});
    return CallNextHookEx(gSecond, code, wParam, lParam);
}

// Keeps the order of gCalls, so the first entry found comes from the hook that ran first.
std::vector<HookCall> CallsFor(HWND hwnd, UINT message)
{
    std::vector<HookCall> found;
    for (const HookCall& c : gCalls)
        if (c.hwnd == hwnd && c.message == message)
            found.push_back(c);
    return found;
}

TEST(CallWndHook, SeesWhatWidgetsAreSentNewestHookFirst)
{
    // A hook kind that is not supported gives null.
    EXPECT_EQ(SetWindowsHookEx(3, FirstHook, nullptr, GetCurrentThreadId()), nullptr);
    gFirst = SetWindowsHookEx(WH_CALLWNDPROC, FirstHook, nullptr, GetCurrentThreadId());
    gSecond = SetWindowsHookEx(WH_CALLWNDPROC, SecondHook, nullptr, GetCurrentThreadId());
    ASSERT_NE(gFirst, nullptr);
    ASSERT_NE(gSecond, nullptr);

    QWidget form;
    form.resize(200, 100);
    auto* button = new QPushButton(QStringLiteral("b"), &form);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // Showing the form has already sent messages. They are dropped so that the counts below belong
    // to the steps that follow.
    gCalls.clear();

    button->resize(70, 30);
    button->setEnabled(false);
    button->repaint();
    const HWND h = WindowHandle(button);
    const auto sizes = CallsFor(h, WM_SIZE);
    ASSERT_EQ(sizes.size(), 2u);
    EXPECT_EQ(sizes[0].hook, 2);  // the newest first, passing on to the older
    EXPECT_EQ(sizes[1].hook, 1);
    // The width sits in the low 16 bits and the height above it: 70 + 30 * 65536 = 1966150.
    EXPECT_EQ(sizes[0].lParam, LPARAM(70 | (30 << 16)));
    EXPECT_EQ(CallsFor(h, CN_BASE + WM_ENABLE).size(), 2u);
    const auto paints = CallsFor(h, WM_PAINT);
    ASSERT_FALSE(paints.empty());
    EXPECT_EQ(paints[0].painted, button->rect());

    EXPECT_TRUE(UnhookWindowsHookEx(gSecond));
    EXPECT_FALSE(UnhookWindowsHookEx(gSecond));
    gCalls.clear();
    // Each resize here uses a new width, since Qt sends no resize event when the size stays the
    // same.
    button->resize(60, 30);
    EXPECT_EQ(CallsFor(h, WM_SIZE).size(), 1u);
    EXPECT_TRUE(UnhookWindowsHookEx(gFirst));
    gCalls.clear();
    button->resize(50, 30);
    EXPECT_TRUE(gCalls.empty());
}

}  // namespace
