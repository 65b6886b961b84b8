// A widget that holds other widgets and moves the focus between them with keys.
#pragma once

#include <vector>

#include "device/PBControll.h"

class PBGroup : public PBControll {
 public:
  PBGroup(int left, int top, int width, int height);
  ~PBGroup() override;

  // Every child without showing it, then the group's rectangle unless noupdate.
  void draw(int noupdate) override;
  // The first child that takes the event ends the offer; otherwise keys 17,
  // 19 and 24 move the focus to the previous child and 18, 20 and 25 to the
  // next. 1 when a child took the event or the focus moved, else 0.
  int handle(int type, int first, int second) override;
  // Takes ownership of the child.
  void add(PBControll *child);

  std::vector<PBControll *> children;  // owned, in focus order
};
