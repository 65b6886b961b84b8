// The slider: its bar and frame in pixels, touches, keys and the empty range.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "ScreenInspect.h"
#include "ScreenLibrary.h"
#include "device/PBSlider.h"
#include "platform/PngCheck.h"
#include "platform/ScreenGuard.h"
#include "support/TestSupport.h"

namespace {

const int white = 0xFFFFFF;

struct Call {
  PBSlider *slider;
  int value;
};
std::vector<Call> &calls() {
  static std::vector<Call> c;
  return c;
}
void onchange(PBSlider *slider, int value) {
  calls().push_back({slider, value});
}

class PBSliderTest : public ::testing::Test {
 protected:
  // First: it sets the screen library up before the other members and resets it after them.
  screenguard::ScreenGuard guard;

  void SetUp() override { calls().clear(); }
  std::vector<int> callvalues() const {
    std::vector<int> v;
    for (const Call &c : calls()) {
      EXPECT_EQ(c.slider, &slider);
      v.push_back(c.value);
    }
    return v;
  }

  // The volume slider of the keyboard screen.
  PBSlider slider{10, 150, 40, 150, 0, 127, 50, onchange};
};

// Column 30 of the displayed slider, top to bottom: the focus mark (2 rows),
// the inner outline, white above the bar, the bar, the outline.
void expectcolumn(int bartop, int barheight, bool selected) {
  for (int y = 150; y < 300; ++y) {
    int want;
    if (y < 152 || y >= 298)
      want = selected ? 0 : white;
    else if (y == 152 || y == 297)
      want = 0;
    else
      want = y >= bartop && y < bartop + barheight ? 0 : white;
    EXPECT_EQ(screeninspect::displaypixel(30, y), want) << "row " << y;
    // The gap between the outline and the bar stays white.
    if (y > 152 && y < 297) {
      EXPECT_EQ(screeninspect::displaypixel(13, y), white) << "row " << y;
    }
  }
}

TEST_F(PBSliderTest, BarGrowsFromTheBottomOfTheInnerArea) {
  // Bar top int(154 + 142 (1 - v/127)) and height int(142 v/127), worked out by hand.
  struct Case {
    int value, top, height;
  } cases[] = {{63, 225, 70}, {127, 154, 142}, {1, 294, 1}, {0, 296, 0}, {64, 224, 71}};
  for (const Case &c : cases) {
    screeninspect::setscreensize(600, 800);
    slider.value = c.value;
    slider.draw(0);
    SCOPED_TRACE(c.value);
    expectcolumn(c.top, c.height, false);
  }
  slider.selected = true;
  slider.value = 63;
  slider.draw(0);
  expectcolumn(225, 70, true);
  EXPECT_EQ(screeninspect::displaypixel(9, 200), white);
  EXPECT_EQ(screeninspect::displaypixel(50, 200), white);
}

TEST_F(PBSliderTest, DrawWithNoupdateLeavesTheDisplay) {
  slider.draw(1);
  EXPECT_EQ(screeninspect::screenpixel(30, 290), 0);
  EXPECT_EQ(screeninspect::displaypixel(30, 290), white);
}

// A range of one value divided by zero on the way to the bar's rectangle.
TEST_F(PBSliderTest, EmptyRangeDrawsAnEmptyBar) {
  for (int value : {5, 0, -3}) {
    PBSlider empty(10, 150, 40, 150, 5, 5, value, onchange);
    screeninspect::setscreensize(600, 800);
    empty.draw(0);
    expectcolumn(0, 0, false);
    empty.handle(UIEVENT_POINTERDOWN, 30, 200);
    EXPECT_EQ(empty.value, 0) << "a touch on an empty range gives 0";
  }
}

TEST_F(PBSliderTest, TouchInsideSetsTheValueFromItsHeight) {
  struct Case {
    int x, y;
    bool inside;
    int value;  // int((300 - y) / 150 * 127) inside, else unchanged
  } cases[] = {
      {30, 225, true, 63},  {30, 151, true, 126},  {49, 299, true, 0},   {11, 200, true, 84},
      {10, 225, false, 50}, {50, 225, false, 50},  {30, 150, false, 50}, {30, 300, false, 50},
      {200, 20, false, 50}, {-30, 225, false, 50},
  };
  for (const Case &c : cases) {
    slider.value = 50;
    slider.selected = !c.inside;
    calls().clear();
    EXPECT_EQ(slider.handle(UIEVENT_POINTERDOWN, c.x, c.y), 0);
    EXPECT_EQ(slider.value, c.value) << c.x << "," << c.y;
    EXPECT_EQ(slider.selected, c.inside) << c.x << "," << c.y;
    EXPECT_EQ(callvalues(), c.inside ? std::vector<int>{c.value} : std::vector<int>{});
  }
}

// The minimum is not added to a touched value.
TEST_F(PBSliderTest, TouchedValueCountsFromZeroNotFromTheMinimum) {
  PBSlider shifted(10, 150, 40, 150, 10, 20, 15, onchange);
  shifted.handle(UIEVENT_POINTERDOWN, 30, 225);
  EXPECT_EQ(shifted.value, 5);
}

TEST_F(PBSliderTest, KeysStepTheValueOnlyWithTheFocus) {
  EXPECT_EQ(slider.handle(UIEVENT_KEYPRESS, UIKEY_UP, 0), 0);
  EXPECT_EQ(slider.value, 50);
  EXPECT_TRUE(calls().empty());
  slider.selected = true;
  EXPECT_EQ(slider.handle(UIEVENT_KEYPRESS, UIKEY_UP, 0), 1);
  EXPECT_EQ(slider.handle(UIEVENT_KEYPRESS, UIKEY_UP, 0), 1);
  EXPECT_EQ(slider.handle(UIEVENT_KEYPRESS, UIKEY_DOWN, 0), 1);
  EXPECT_EQ(callvalues(), (std::vector<int>{51, 52, 51}));
  // Other keys, and key repeats, are not the slider's.
  for (int key : {UIKEY_CONFIRM, UIKEY_LEFT, UIKEY_RIGHT, UIKEY_MENU, UIKEY_BACK})
    EXPECT_EQ(slider.handle(UIEVENT_KEYPRESS, key, 0), 0) << key;
  EXPECT_EQ(slider.handle(UIEVENT_KEYREPEAT, UIKEY_UP, 0), 0);
  EXPECT_EQ(slider.value, 51);
  EXPECT_EQ(calls().size(), 3u);
  // The step shows at once: top int(154 + 142 (1 - 51/127)), height int(142 * 51/127).
  expectcolumn(238, 57, true);
}

TEST_F(PBSliderTest, KeysStopAtTheEndsButStillCallBack) {
  slider.selected = true;
  slider.value = 127;
  EXPECT_EQ(slider.handle(UIEVENT_KEYPRESS, UIKEY_UP, 0), 1);
  EXPECT_EQ(slider.value, 127);
  slider.value = 0;
  EXPECT_EQ(slider.handle(UIEVENT_KEYPRESS, UIKEY_DOWN, 0), 1);
  EXPECT_EQ(slider.value, 0);
  EXPECT_EQ(callvalues(), (std::vector<int>{127, 0}));
}

TEST_F(PBSliderTest, WorksWithoutCallback) {
  PBSlider quiet(10, 150, 40, 150, 0, 127, 10, nullptr);
  quiet.handle(UIEVENT_POINTERDOWN, 30, 225);
  EXPECT_EQ(quiet.handle(UIEVENT_KEYPRESS, UIKEY_UP, 0), 1);
  EXPECT_EQ(quiet.value, 64);
}

PBSlider *scripted = nullptr;
int offertoslider(int type, int first, int second) {
  if (type == UIEVENT_SHOW) {
    scripted->draw(0);
    return 0;
  }
  return scripted->handle(type, first, second);
}

// Through the event loop: a touch takes the focus, two key presses step the
// value, and the PNG of the display shows the bar.
TEST_F(PBSliderTest, ThroughTheEventLoop) {
  testsupport::TempDir dir;
  std::string png = dir.file("slider.png");
  ASSERT_TRUE(testsupport::writefile(dir.file("events"),
                                     "down 30 225\nkey 17\nkey 17\nup 30 225\npng " + png + "\n"));
  setenv("TESS_EVENT_FILE", dir.file("events").c_str(), 1);
  scripted = &slider;
  InkViewMain(offertoslider);
  EXPECT_EQ(callvalues(), (std::vector<int>{63, 64, 65}));
  // 65: top int(154 + 142 (1 - 65/127)) = 223, height int(142 * 65/127) = 72.
  pngcheck::PngPixels pixels = pngcheck::readpixels(
      png, {{30, 222}, {30, 223}, {30, 294}, {30, 295}, {10, 150}, {12, 152}, {13, 250}});
  ASSERT_TRUE(pixels.ok) << "the PNG reader failed on " << png;
  EXPECT_EQ(pixels.colors, (std::vector<int>{white, 0, 0, white, 0, 0, white}));
}

}  // namespace
