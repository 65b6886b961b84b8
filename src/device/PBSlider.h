// A vertical slider: a bar that grows from the bottom, set by touch or by two keys.
#pragma once

#include "device/PBControll.h"

class PBSlider : public PBControll {
 public:
  // Called with the slider and its new value.
  typedef void (*SliderCallback)(PBSlider *slider, int value);

  PBSlider(int left, int top, int width, int height, int minvalue, int maxvalue, int value,
           SliderCallback onchange);

  void draw(int noupdate) override;
  // With the focus, key 17 steps the value up and 18 down (taken); a touch
  // inside sets the value from its height and takes the focus, one outside
  // drops it (not taken).
  int handle(int type, int first, int second) override;

  int value, minvalue, maxvalue;

 private:
  void changed();
};
