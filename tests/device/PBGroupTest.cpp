// The widget group: drawing its children, offering them events and moving the focus.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ScreenInspect.h"
#include "ScreenLibrary.h"
#include "device/PBGroup.h"
#include "device/PBSlider.h"
#include "platform/ScreenGuard.h"

namespace {

// Puts three Probe children side by side in a PBGroup and checks what the group passes to them and
// what it returns. The probes append their draws, events and deletions to the shared log(), so
// comparing that list with an expected one checks the calls and their order together. What the
// user would see is read with displaypixel, which stays white until a drawing is updated to the
// display, and the focus is read from the children's selected flags.
const int white = 0xFFFFFF;

std::vector<std::string> &log() {
  static std::vector<std::string> l;
  return l;
}

// A child that notes what it is offered, takes events of one chosen type and
// fills its rectangle when drawn.
class Probe : public PBControll {
 public:
  // The default -1 equals neither 25 nor 30, the event types seen in the logs below, so such a
  // probe declines and the group goes on to the next child.
  Probe(const char *name, int left, int takes = -1)
      : PBControll(left, 10, 10, 10, name), takes(takes) {}
  ~Probe() override { log().push_back(text + " deleted"); }
  void draw(int noupdate) override {
    FillArea(x, y, w, h, 0);
    log().push_back(text + " draw " + std::to_string(noupdate));
  }
  int handle(int type, int first, int) override {
    log().push_back(text + " handle " + std::to_string(type) + " " + std::to_string(first));
    return type == takes ? 1 : 0;
  }

 private:
  int takes;
};

class PBGroupTest : public ::testing::Test {
 protected:
  // First: it sets the screen library up before the other members and resets it after them.
  screenguard::ScreenGuard guard;

  void SetUp() override {
    log().clear();
    group = new PBGroup(0, 0, 100, 30);
    group->add(a = new Probe("a", 0));
    group->add(b = new Probe("b", 20));
    group->add(c = new Probe("c", 40));
    log().clear();
  }
  void TearDown() override { delete group; }

  std::vector<bool> focus() const { return {a->selected, b->selected, c->selected}; }

  // The group owns its children: a, b and c are borrowed and dangle once it is deleted.
  PBGroup *group;
  Probe *a, *b, *c;
};

TEST_F(PBGroupTest, AddMakesTheGroupTheParent) {
  EXPECT_EQ(a->parent, group);
  EXPECT_EQ(c->parent, group);
  EXPECT_EQ(group->children, (std::vector<PBControll *>{a, b, c}));
  EXPECT_EQ(group->parent, nullptr);
}

// Pixel (25, 15) lies in b, which covers x 20 to 29; (15, 15) lies in the gap between a and b, so
// ink there could come only from the group itself.
TEST_F(PBGroupTest, DrawsChildrenWithoutUpdateThenShowsItsRectangle) {
  group->draw(1);
  EXPECT_EQ(log(), (std::vector<std::string>{"a draw 1", "b draw 1", "c draw 1"}));
  EXPECT_EQ(screeninspect::displaypixel(25, 15), white);
  group->draw(0);
  EXPECT_EQ(screeninspect::displaypixel(25, 15), 0);
  EXPECT_EQ(screeninspect::displaypixel(15, 15), white) << "no frame of its own";
}

// The point is outside x, which covers x 0 to 9, yet x is still offered the event: the group
// leaves the hit test to its children. z would take it too but is not asked after y.
TEST_F(PBGroupTest, FirstChildThatTakesTheEventEndsTheOffer) {
  PBGroup *taking = new PBGroup(0, 0, 100, 30);
  taking->add(new Probe("x", 0));
  taking->add(new Probe("y", 20, UIEVENT_POINTERDOWN));
  taking->add(new Probe("z", 40, UIEVENT_POINTERDOWN));
  log().clear();
  EXPECT_EQ(taking->handle(UIEVENT_POINTERDOWN, 25, 15), 1);
  EXPECT_EQ(log(), (std::vector<std::string>{"x handle 30 25", "y handle 30 25"}));
  delete taking;
}

// The steps build on each other, starting with the focus on b. At either end the focus stays put
// and the result is 0, with no wrapping round: UP on a, RIGHT on c.
TEST_F(PBGroupTest, FocusKeysMoveTheFocusWithinTheChildren) {
  b->selected = true;
  struct Step {
    int key;
    int result;
    std::vector<bool> focus;
  } steps[] = {
      {UIKEY_PREVIOUS, 1, {true, false, false}}, {UIKEY_UP, 0, {true, false, false}},
      {UIKEY_NEXT, 1, {false, true, false}},     {UIKEY_DOWN, 1, {false, false, true}},
      {UIKEY_RIGHT, 0, {false, false, true}},    {UIKEY_LEFT, 1, {false, true, false}},
      {UIKEY_CONFIRM, 0, {false, true, false}},  {UIKEY_MENU, 0, {false, true, false}},
      {UIKEY_BACK, 0, {false, true, false}},
  };
  for (const Step &s : steps) {
    EXPECT_EQ(group->handle(UIEVENT_KEYPRESS, s.key, 0), s.result) << s.key;
    EXPECT_EQ(focus(), s.focus) << s.key;
  }
  EXPECT_EQ(group->handle(UIEVENT_KEYREPEAT, UIKEY_NEXT, 0), 0);
  EXPECT_EQ(focus(), (std::vector<bool>{false, true, false}));
}

// All three children decline the key before the group moves the focus; only then are they redrawn.
TEST_F(PBGroupTest, FocusMoveRedrawsTheChildrenWithoutUpdate) {
  a->selected = true;
  group->handle(UIEVENT_KEYPRESS, UIKEY_NEXT, 0);
  EXPECT_EQ(log(), (std::vector<std::string>{"a handle 25 25", "b handle 25 25", "c handle 25 25",
                                             "a draw 1", "b draw 1", "c draw 1"}));
  EXPECT_EQ(screeninspect::displaypixel(5, 15), white);
}

TEST_F(PBGroupTest, WithoutAFocusedChildKeysMoveNothing) {
  EXPECT_EQ(group->handle(UIEVENT_KEYPRESS, UIKEY_NEXT, 0), 0);
  EXPECT_EQ(focus(), (std::vector<bool>{false, false, false}));
  PBGroup empty(0, 0, 1, 1);
  EXPECT_EQ(empty.handle(UIEVENT_KEYPRESS, UIKEY_NEXT, 0), 0);
}

// A focused slider in the group takes keys 17 and 18 before the group moves the focus.
TEST_F(PBGroupTest, FocusedSliderKeepsItsKeys) {
  PBGroup g(0, 0, 200, 200);
  PBSlider *s = new PBSlider(10, 20, 40, 150, 0, 127, 50, nullptr);
  g.add(s);
  g.add(new Probe("p", 100));
  s->selected = true;
  EXPECT_EQ(g.handle(UIEVENT_KEYPRESS, UIKEY_UP, 0), 1);
  EXPECT_EQ(s->value, 51);
  EXPECT_TRUE(s->selected);
  // The slider declines this key, so the group moves the focus on to the probe.
  EXPECT_EQ(g.handle(UIEVENT_KEYPRESS, UIKEY_NEXT, 0), 1);
  EXPECT_FALSE(s->selected);
  EXPECT_TRUE(g.children[1]->selected);
}

TEST_F(PBGroupTest, DeletingTheGroupDeletesItsChildren) {
  delete group;
  // Keeps TearDown from deleting the group a second time.
  group = nullptr;
  EXPECT_EQ(log(), (std::vector<std::string>{"a deleted", "b deleted", "c deleted"}));
}

}  // namespace
