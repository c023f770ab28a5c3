// The module's side of the players: the list of live players and, while
// it is not empty, the call-window hook that tells transparent players when
// a control of their form that overlaps them paints, resizes or changes
// its look. Also the bookkeeping that keeps the players' own repaints and
// snapshots from counting as such changes. Private to the player library;
// callers outside see PlayerList and PlayerHook in vkAVI.h.
//
// User-interface thread only.
#pragma once

#include <QRegion>

class QWidget;
class TVkAVIPlayer;

// A player joins the list as it is made and leaves it as it goes; the
// first to join installs the hook, the last to leave removes it.
void RegisterPlayer(TVkAVIPlayer* player);
void UnregisterPlayer(TVkAVIPlayer* player);

// A player has painted this region of itself: the controls above it that
// repaint the same area in the same pass announce no change.
void NotePlayerPaint(QWidget* player, const QRegion& region);

// While one lives, a player's parent is painting itself into the player's
// snapshot: the paints this causes are the player's own doing.
class SnapshotScope {
public:
    SnapshotScope();
    ~SnapshotScope();
    SnapshotScope(const SnapshotScope&) = delete;
    SnapshotScope& operator=(const SnapshotScope&) = delete;
};

// The players above this one on its parent (the children after it in
// stacking order) take a new snapshot and repaint.
void InvalidatePlayersAbove(TVkAVIPlayer* player);
