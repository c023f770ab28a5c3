// The program's icon: the window's, the about box's and the installed
// theme icons are one drawing.
#pragma once

#include <QIcon>
#include <QImage>

// The icon at the sizes a desktop asks for, drawn at start-up.
QIcon ProgramIcon();
// The drawing as a size x size picture. It is designed on a 32 x 32 grid,
// which it gives pixel for pixel at 32; other sizes scale it smoothly.
QImage ProgramIconImage(int size);
