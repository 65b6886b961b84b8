// Base of the screen widgets: a rectangle that draws itself and decides whether it takes an event.
#include "device/PBControll.h"

#include "ScreenLibrary.h"

PBControll::PBControll(int left, int top, int width, int height, const char *label)
    : x(left),
      y(top),
      w(width),
      h(height),
      selected(false),
      text(label != nullptr ? label : ""),
      parent(nullptr),
      callback(nullptr) {}

void PBControll::drawframe() {
  FillArea(x, y, w, h, UICOLOR_WHITE);
  if (selected) DrawSelection(x, y, w, h, UICOLOR_BLACK);
  DrawRect(x + 2, y + 2, w - 4, h - 4, UICOLOR_BLACK);
}

void PBControll::update(int noupdate) {
  if (noupdate == 0) PartialUpdateBW(x, y, w, h);
}
