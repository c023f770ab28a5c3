#include "PlayerList.h"

#include "vkAVI.h"

#include <QCoreApplication>
#include <QPointer>

namespace {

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

}  // namespace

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

namespace {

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

}  // namespace

SnapshotScope::SnapshotScope() { ++Module().snapshotDepth; }
SnapshotScope::~SnapshotScope() { --Module().snapshotDepth; }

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
