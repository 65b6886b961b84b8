// A widget that holds other widgets and moves the focus between them with keys.
#include "device/PBGroup.h"

#include "ScreenLibrary.h"

namespace {

// Offers events to the child widgets in the order they were added and, when none takes a key,
// moves the focus to a neighbour. The selected flags of the children hold the focus; the group
// keeps no index of its own.
const int lastfocuskey = 25;  // keys above it never move the focus

}  // namespace

PBGroup::PBGroup(int left, int top, int width, int height)
    : PBControll(left, top, width, height, "") {}

// The group owns its children: they must come from new and belong to no other owner.
PBGroup::~PBGroup() {
  for (PBControll *child : children) delete child;
}

void PBGroup::add(PBControll *child) {
  if (child == nullptr) return;
  children.push_back(child);
  child->parent = this;
}

void PBGroup::draw(int noupdate) {
  // Children draw without showing themselves; one update then covers the group.
  for (PBControll *child : children) child->draw(1);
  update(noupdate);
}

int PBGroup::handle(int type, int first, int second) {
  for (PBControll *child : children)
    if (child->handle(type, first, second) != 0) return 1;
  if (type != UIEVENT_KEYPRESS || first > lastfocuskey) return 0;
  int step = 0;
  if (first == UIKEY_UP || first == UIKEY_LEFT || first == UIKEY_PREVIOUS) step = -1;
  if (first == UIKEY_DOWN || first == UIKEY_RIGHT || first == UIKEY_NEXT) step = 1;
  if (step == 0) return 0;
  int count = static_cast<int>(children.size());
  for (int i = 0; i < count; ++i) {
    if (!children[i]->selected) continue;
    int to = i + step;
    // The focus stops at both ends, and the unused key is left to the caller.
    if (to < 0 || to >= count) return 0;
    children[i]->selected = false;
    children[to]->selected = true;
    draw(1);
    return 1;
  }
  return 0;
}
