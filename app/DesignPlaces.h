// The main window's design: its client area and the places of the controls
// that the window moves or resizes after creating them. Every other
// control's place is written once, where the control is made (Unit1.cpp).
#pragma once

#include <QRect>
#include <QSize>

namespace design {

// The client area; the places of all controls refer to it. With no movie
// in the player the client area has this size again.
constexpr QSize kClient(1018, 674);

// The controls that stretch with the client width, at the design's width.
constexpr QRect kPanel1(0, 0, 1020, 43);
constexpr QRect kScrollBox1(150, 80, 869, 286);
constexpr QRect kProgressBar1(151, 367, 869, 21);
constexpr QRect kPanel2(0, 389, 1021, 10);
// The status bar spans the bottom of the client area.
constexpr int kStatusBarHeight = 22;

// The extractor's track bar and player, as they are with no movie open.
constexpr QRect kTrack(250, 440, 264, 25);
constexpr QRect kPlayer(250, 472, 264, 128);
// Preview, on the extractor's title row right of the export formats and
// the 1:1 box: the player it plays in is below it.
constexpr QRect kPreviewButton(680, 412, 90, 25);

}  // namespace design
