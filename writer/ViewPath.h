// A view moving over a picture through its run of frames, as a movie list
// gives it and the writer draws it.
#pragma once

#include <QRectF>

// From one rectangle to another, in the picture's pixels (upright, after
// its orientation), linearly or, eased, slow at both ends (smoothstep).
struct TViewPath {
    QRectF from;
    QRectF to;
    bool ease = false;
    bool operator==(const TViewPath&) const = default;
};
