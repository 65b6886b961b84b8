// What the stand-in screen library holds, for tests: its images, size and open menu.
#pragma once

#include "ScreenLibrary.h"

namespace screeninspect {

// A new screen image and displayed image of that size, both white.
void setscreensize(int width, int height);
// The library as the process starts with it: a white 600 x 800 screen and
// display, no font, black text, orientation 0 and no open menu (dropped
// without calling its handler).
void reset();
// 0xRRGGBB of the screen image, or -1 outside it.
int screenpixel(int x, int y);
// 0xRRGGBB of the displayed image, or -1 outside it.
int displaypixel(int x, int y);
// The displayed image as a PNG file; 0 on success.
int writedisplaypng(const char *path);
// The items of the open menu, or null when none is open.
const MenuItem *openmenu();
// Where the open menu's top left corner is.
int openmenux();
int openmenuy();
// The last value given to SetOrientation, 0 before any.
int orientation();

}  // namespace screeninspect
