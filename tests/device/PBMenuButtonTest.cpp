// The menu button: its label, the menu it opens each time, and the choice passed back.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "ScreenInspect.h"
#include "ScreenLibrary.h"
#include "device/PBMenuButton.h"
#include "platform/ScreenGuard.h"
#include "support/TestSupport.h"

namespace {

// Drives a PBMenuButton through its two callbacks and looks at the menu it hands to the screen
// library. Opening asks provide() for the entries, the button turns them into menu items, and
// menuhandler() later brings a chosen index back through openmenubutton to onchoose(), which
// records it. The callbacks are plain functions, so their data lives in function statics. SetUp
// resets these, along with the library's globals, before each test.
const int white = 0xFFFFFF;

std::vector<std::vector<std::string>> &lists() {
  static std::vector<std::vector<std::string>> l;
  return l;
}
int &openings() {
  static int n = 0;
  return n;
}
// Each opening gets the next list, the last one again when they run out.
std::vector<std::string> provide() {
  // Counted before the check for no lists, so openings() includes calls that return nothing. With
  // two lists the third call has k = 2 and gets min(2, 1) = 1, the last list; for no lists, size()
  // - 1 would wrap round to a huge index.
  int k = openings()++;
  if (lists().empty()) return {};
  return lists()[std::min(static_cast<size_t>(k), lists().size() - 1)];
}

struct Choice {
  PBMenuButton *button;
  int index;
};
std::vector<Choice> &choices() {
  static std::vector<Choice> c;
  return c;
}
void onchoose(PBMenuButton *button, int index) {
  choices().push_back({button, index});
}

// The texts of the open menu up to its end item, which must be there.
std::vector<std::string> openmenutexts() {
  std::vector<std::string> texts;
  // No open menu and a menu holding just the end item both give an empty result, so tests that
  // must tell them apart look at the item pointer themselves.
  const MenuItem *item = screeninspect::openmenu();
  if (item == nullptr) return texts;
  for (int i = 0; item[i].type != UIMENU_END; ++i) {
    EXPECT_EQ(item[i].type, UIMENU_ITEM);
    EXPECT_EQ(item[i].index, i);
    EXPECT_EQ(item[i].submenu, nullptr);
    // Copied into a string, so the result stays valid when the button rebuilds its items.
    texts.push_back(item[i].text);
  }
  return texts;
}

class PBMenuButtonTest : public ::testing::Test {
 protected:
  // First: it sets the screen library up before the other members and resets it after them.
  screenguard::ScreenGuard guard;

  void SetUp() override {
    lists() = {{"0\t", "1\tstrings", "2\tpads"}};
    openings() = 0;
    choices().clear();
    smallfont = nullptr;
    openmenubutton = nullptr;
  }
  void TearDown() override { smallfont = nullptr; }

  // The bank button of the keyboard screen.
  PBMenuButton button{60, 150, 150, 40, "Select Bank", provide, onchoose};
};

// Pixels strictly inside the inner outline that are not white.
int inkinside(const PBMenuButton &b) {
  // The inner outline runs 2 pixels in from the edge, so a margin of 3 leaves it out. For the
  // fixture's button x runs from 63 to 206, while the outline's right side is at 207.
  int count = 0;
  for (int y = b.y + 3; y < b.y + b.h - 3; ++y)
    for (int x = b.x + 3; x < b.x + b.w - 3; ++x)
      count += screeninspect::displaypixel(x, y) != white;
  return count;
}

TEST_F(PBMenuButtonTest, LabelIsDrawnOnceTheSmallFontIsOpen) {
  button.draw(0);
  EXPECT_EQ(inkinside(button), 0);
  EXPECT_EQ(screeninspect::displaypixel(62, 152), 0) << "inner outline";
  EXPECT_EQ(screeninspect::displaypixel(207, 187), 0) << "inner outline";
  EXPECT_EQ(screeninspect::displaypixel(60, 150), white) << "no focus mark";
  smallfont = OpenFont("LiberationSans", 14, 1);
  ASSERT_NE(smallfont, nullptr);
  button.draw(0);
  EXPECT_GT(inkinside(button), 100);
  // The label's line starts 5 pixels below the top.
  for (int y = 150; y < 155; ++y)
    for (int x = 63; x < 200; ++x)
      EXPECT_EQ(screeninspect::displaypixel(x, y), y == 152 ? 0 : white);
  // Drawing with 1 puts the focus mark on the screen but does not update the display, so the two
  // pixel reads differ.
  button.selected = true;
  button.draw(1);
  EXPECT_EQ(screeninspect::screenpixel(60, 150), 0);
  EXPECT_EQ(screeninspect::displaypixel(60, 150), white);
}

TEST_F(PBMenuButtonTest, TouchInsideOpensTheMenuBelowTheButton) {
  testing::internal::CaptureStdout();
  // The result is 0 although the menu opens. A PBGroup therefore keeps offering the touch to the
  // children that follow, and other buttons there can drop their focus.
  EXPECT_EQ(button.handle(UIEVENT_POINTERDOWN, 100, 170), 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(button.selected);
  EXPECT_EQ(openmenubutton, &button);
  EXPECT_EQ(openmenutexts(), (std::vector<std::string>{"0\t", "1\tstrings", "2\tpads"}));
  EXPECT_EQ(screeninspect::openmenux(), 60);
  // The button's top plus its height: 150 + 40 = 190.
  EXPECT_EQ(screeninspect::openmenuy(), 190);
  EXPECT_EQ(out, "menu at 60,190:\n  0 0\t\n  1 1\tstrings\n  2 2\tpads\n");
  EXPECT_EQ(screeninspect::displaypixel(60, 150), 0) << "drawn with the focus";
}

TEST_F(PBMenuButtonTest, TouchOnTheBorderOrOutsideOnlyDropsTheFocus) {
  // The edges count as outside: x must lie strictly between 60 and 210, y strictly between 150 and
  // 190. The last point is far from the button.
  for (auto p : {std::make_pair(60, 170), std::make_pair(210, 170), std::make_pair(100, 150),
                 std::make_pair(100, 190), std::make_pair(300, 20)}) {
    button.selected = true;
    EXPECT_EQ(button.handle(UIEVENT_POINTERDOWN, p.first, p.second), 0);
    EXPECT_FALSE(button.selected);
    EXPECT_EQ(screeninspect::openmenu(), nullptr);
  }
  EXPECT_EQ(openings(), 0);
}

// The second opening asks again and replaces the items; the open menu's
// texts are those of the last opening.
TEST_F(PBMenuButtonTest, OpeningTwiceReplacesTheItems) {
  lists() = {{"a", "b", "c"}, {"second"}};
  testing::internal::CaptureStdout();
  button.openmenu();
  EXPECT_EQ(openmenutexts(), (std::vector<std::string>{"a", "b", "c"}));
  button.openmenu();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(openings(), 2);
  EXPECT_EQ(openmenutexts(), (std::vector<std::string>{"second"}));
  // One entry plus the end item.
  EXPECT_EQ(button.items.size(), 2u);
  EXPECT_EQ(button.labels, (std::vector<std::string>{"second"}));
  // The library keeps a pointer to the button's own array, not a copy, so the items must stay in
  // place while the menu is open.
  EXPECT_EQ(screeninspect::openmenu(), button.items.data());
}

TEST_F(PBMenuButtonTest, NoEntriesOpenAMenuOfTheEndItemOnly) {
  lists().clear();
  testing::internal::CaptureStdout();
  button.openmenu();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "menu at 60,190:\n");
  const MenuItem *items = screeninspect::openmenu();
  ASSERT_NE(items, nullptr);
  EXPECT_EQ(items[0].type, UIMENU_END);
  EXPECT_EQ(items[0].index, 0);
  EXPECT_EQ(items[0].text, nullptr);
  // A null provider is allowed and acts like an empty list.
  PBMenuButton noprovider(0, 0, 10, 10, "x", nullptr, onchoose);
  testing::internal::CaptureStdout();
  noprovider.openmenu();
  testing::internal::GetCapturedStdout();
  ASSERT_NE(screeninspect::openmenu(), nullptr);
  EXPECT_EQ(screeninspect::openmenu()[0].type, UIMENU_END);
}

TEST_F(PBMenuButtonTest, ConfirmKeyOpensTheMenuOnlyWithTheFocus) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(button.handle(UIEVENT_KEYPRESS, UIKEY_CONFIRM, 0), 0);
  EXPECT_EQ(screeninspect::openmenu(), nullptr);
  button.selected = true;
  EXPECT_EQ(button.handle(UIEVENT_KEYPRESS, UIKEY_UP, 0), 0);
  EXPECT_EQ(screeninspect::openmenu(), nullptr);
  // Unlike a touch, the key that opens the menu is reported as taken.
  EXPECT_EQ(button.handle(UIEVENT_KEYPRESS, UIKEY_CONFIRM, 0), 1);
  testing::internal::GetCapturedStdout();
  EXPECT_NE(screeninspect::openmenu(), nullptr);
  EXPECT_EQ(openings(), 1);
}

TEST_F(PBMenuButtonTest, MenuHandlerPassesTheIndexToTheOpenButton) {
  menuhandler(1);
  EXPECT_TRUE(choices().empty()) << "no menu opened yet";
  PBMenuButton other(230, 150, 150, 40, "Select Instr.", provide, onchoose);
  testing::internal::CaptureStdout();
  other.openmenu();
  button.openmenu();
  testing::internal::GetCapturedStdout();
  // The button opened last receives the choice, even though both have opened a menu. The choice
  // does not clear openmenubutton, so the next call arrives as well, and -1 is passed on
  // unfiltered.
  menuhandler(2);
  menuhandler(-1);
  ASSERT_EQ(choices().size(), 2u);
  EXPECT_EQ(choices()[0].button, &button);
  EXPECT_EQ(choices()[0].index, 2);
  EXPECT_EQ(choices()[1].index, -1);
  PBMenuButton silent(0, 0, 10, 10, "", provide, nullptr);
  testing::internal::CaptureStdout();
  silent.openmenu();
  testing::internal::GetCapturedStdout();
  // With a null choice callback the index is dropped, so the count stays at 2.
  menuhandler(0);
  EXPECT_EQ(choices().size(), 2u);
}

TEST_F(PBMenuButtonTest, DeletedButtonIsNoLongerTheOpenOne) {
  PBMenuButton *temporary = new PBMenuButton(0, 0, 10, 10, "", provide, onchoose);
  testing::internal::CaptureStdout();
  temporary->openmenu();
  testing::internal::GetCapturedStdout();
  delete temporary;
  // The destructor must clear this pointer, or the next menuhandler() call would use a deleted
  // button.
  EXPECT_EQ(openmenubutton, nullptr);
  menuhandler(0);
  EXPECT_TRUE(choices().empty());
}

// InkViewMain takes a plain function, which cannot capture the fixture's button, so the button is
// passed through this global. It must be set before the loop starts.
PBMenuButton *scripted = nullptr;
int offertobutton(int type, int first, int second) {
  if (type == UIEVENT_INIT || type == UIEVENT_SHOW || type == UIEVENT_EXIT) return 0;
  return scripted->handle(type, first, second);
}

// Through the event loop: a touch opens the menu, a menu line chooses.
TEST_F(PBMenuButtonTest, ThroughTheEventLoop) {
  testsupport::TempDir dir;
  // The first touch opens the menu, the menu line picks index 2, and the last touch at (5, 5)
  // misses the button and takes its focus away.
  ASSERT_TRUE(testsupport::writefile(dir.file("events"), "down 100 170\nmenu 2\ndown 5 5\n"));
  setenv("TESS_EVENT_FILE", dir.file("events").c_str(), 1);
  scripted = &button;
  testing::internal::CaptureStdout();
  InkViewMain(offertobutton);
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(choices().size(), 1u);
  EXPECT_EQ(choices()[0].button, &button);
  EXPECT_EQ(choices()[0].index, 2);
  EXPECT_FALSE(button.selected);
  EXPECT_NE(out.find("  2 2\tpads\n"), std::string::npos) << out;
}

}  // namespace
