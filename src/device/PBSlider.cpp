// A vertical slider: a bar that grows from the bottom, set by touch or by two keys.
#include "device/PBSlider.h"

#include "ScreenLibrary.h"

PBSlider::PBSlider(int left, int top, int width, int height, int minvalue, int maxvalue, int value,
                   SliderCallback onchange)
    : PBControll(left, top, width, height, ""),
      value(value),
      minvalue(minvalue),
      maxvalue(maxvalue) {
  callback = reinterpret_cast<Callback>(onchange);
}

void PBSlider::changed() {
  if (callback != nullptr) reinterpret_cast<SliderCallback>(callback)(this, value);
}

void PBSlider::draw(int noupdate) {
  drawframe();
  // Fraction of the range in double; the minimum is not subtracted from the
  // value. An empty range draws an empty bar instead of dividing by zero.
  double range = static_cast<double>(maxvalue) - minvalue;
  double f = range != 0.0 ? value / range : 0.0;
  FillArea(x + 4, static_cast<int>(y + 4 + (h - 8) * (1.0 - f)), w - 8,
           static_cast<int>(f * (h - 8)), UICOLOR_BLACK);
  update(noupdate);
}

int PBSlider::handle(int type, int first, int second) {
  if (selected && type == UIEVENT_KEYPRESS) {
    if (first == UIKEY_UP)
      value = value < maxvalue ? value + 1 : maxvalue;
    else if (first == UIKEY_DOWN)
      value = value > minvalue ? value - 1 : minvalue;
    else
      return 0;
    changed();
    draw(0);
    return 1;
  }
  if (type == UIEVENT_POINTERDOWN) {
    if (x < first && first < x + w && y < second && second < y + h) {
      // The top edge gives nearly the whole range, the bottom nearly 0;
      // computed in double and truncated.
      value = static_cast<int>(static_cast<double>(y + h - second) / h *
                               (static_cast<double>(maxvalue) - minvalue));
      changed();
      selected = true;
    } else {
      selected = false;
    }
  }
  draw(0);
  return 0;
}
