// The keyboard screen: keys and chords through the engine, the slider, the menus, the drawn
// keyboard, the wake lock and the event handler's order of events.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ScreenInspect.h"
#include "ScreenLibrary.h"
#include "core/Config.h"
#include "device/KeyboardUI.h"
#include "device/PBMenuButton.h"
#include "device/PBSlider.h"
#include "engine/Bank.h"
#include "engine/Master.h"
#include "engine/MasterTesting.h"
#include "engine/Part.h"
#include "platform/ScreenGuard.h"
#include "support/TestSupport.h"

using testsupport::fileexists;
using testsupport::readfile;
using testsupport::TempDir;
using testsupport::writefile;

namespace {

// Drives the keyboard screen by sending UI events to master_main_handler and reading the effects
// back from part 0's note slots, the screen's key records, the global widgets, captured stdout and
// two pixel images. The keys and widgets come into being with UIEVENT_INIT, not with the
// KeyboardUI object, so most tests call start() first. Drawing happens at UIEVENT_SHOW, so checks
// of displayed keys need that event too. The base fixture supplies an engine, a temporary
// directory and private wake-lock files, and a derived fixture adds instrument banks on disk.
const int white = 0xFFFFFF;
const int black = 0x000000;

// What the stand-in prints when the main menu opens.
const char mainmenuprint[] = "menu at 20,20:\n  [Menu]\n  109 About\n  110 Help\n  111 Exit\n";

// The texts of the open menu up to its end item, which must be there.
std::vector<std::string> openmenutexts() {
  std::vector<std::string> texts;
  const MenuItem *item = screeninspect::openmenu();
  // No open menu gives an empty list, so a comparison with expected texts fails instead of
  // dereferencing null.
  if (item == nullptr) return texts;
  // The loop has no other bound than the end item; a menu array without UIMENU_END would be read
  // past its end.
  for (int i = 0; item[i].type != UIMENU_END; ++i) texts.push_back(item[i].text);
  return texts;
}

// Non-white pixels of the displayed (or screen) image in a rectangle.
int ink(int x0, int y0, int x1, int y1, bool displayed = true) {
  // The rectangle is half open: x1 and y1 are not counted, so ink(0, 0, 600, 800) covers x 0..599
  // and y 0..799.
  int count = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      int c = displayed ? screeninspect::displaypixel(x, y) : screeninspect::screenpixel(x, y);
      count += c != white;
    }
  return count;
}

// The box the pressed note's number is drawn into.
int numberink(bool displayed = true) {
  // The box lies below the keys (y up to 120) and the buttons (y up to 190) and right of the
  // slider (x up to 50), so ink here comes from none of them.
  return ink(215, 215, 320, 260, displayed);
}

// Holds what a keyboard screen needs to run, in an order that matters: members are built as
// declared and destroyed in reverse, with the screen made last in SetUp and dropped first in
// TearDown.
class KeyboardUITest : public testing::Test {
 protected:
  // First: it sets the screen library up before the other members and resets it after them.
  screenguard::ScreenGuard guard;

  void SetUp() override {
    // Saved before the first assertion: googletest runs TearDown even when SetUp fails, and
    // TearDown puts these pointers back.
    defaultlock = wakelockfile;
    defaultunlock = wakeunlockfile;
    lockpath = dir.file("wake_lock");
    unlockpath = dir.file("wake_unlock");
    // The files have to exist beforehand, because the screen skips a missing wake-lock file and
    // does not create it.
    ASSERT_TRUE(writefile(lockpath, ""));
    ASSERT_TRUE(writefile(unlockpath, ""));
    // The setting keeps the pointer itself, as WakeLockFilesAreSettings checks, so both strings
    // must stay alive and unmodified until TearDown restores the defaults.
    setwakelockfiles(lockpath.c_str(), unlockpath.c_str());
    screen = std::make_unique<KeyboardUI>(&*rig);
  }
  void TearDown() override {
    // The screen was given a pointer to the rig's engine, so it goes while the rig still exists.
    screen.reset();
    // Must happen before lockpath and unlockpath are destroyed, or the globals would point into
    // freed strings.
    setwakelockfiles(defaultlock, defaultunlock);
  }

  // Passes the handler's result through. In these tests 1 marks a key event that the slider or the
  // menu took, and 0 comes back for the rest, pointer events included.
  static int handle(int type, int first = 0, int second = 0) {
    return master_main_handler(type, first, second);
  }
  static void start() { handle(UIEVENT_INIT); }
  static int touch(int x, int y) { return handle(UIEVENT_POINTERDOWN, x, y); }
  // The default point is off the keys and widgets; a pointer-up releases the held notes wherever
  // it lands.
  static int lift(int x = 300, int y = 700) { return handle(UIEVENT_POINTERUP, x, y); }

  // Notes of part 0's slots with the given status, in ascending order.
  std::vector<int> notes(int status) const {
    std::vector<int> n;
    // Reads the engine's slots, not the screen, so a note shows up only if it really reached part
    // 0. A note held in two slots would be listed twice.
    for (const NoteSlot &s : rig.master->parts[0]->partnote)
      if (s.status == status) n.push_back(s.note);
    std::sort(n.begin(), n.end());
    return n;
  }
  std::vector<int> playing() const { return notes(NoteSlot::PLAYING); }
  std::vector<int> released() const { return notes(NoteSlot::RELEASED); }
  // Needs no sort: the keys are stored by ascending note. Comparing this with playing() shows that
  // screen and engine agree.
  std::vector<int> pressedkeys() const {
    std::vector<int> n;
    for (const PianoKey &k : screen->keys)
      if (k.pressed) n.push_back(k.note);
    return n;
  }

  TempDir dir;
  mastertesting::MasterRig rig;
  // Declared after the rig, so that it would be destroyed before the rig even without the reset in
  // TearDown.
  std::unique_ptr<KeyboardUI> screen;
  std::string lockpath, unlockpath;
  const char *defaultlock = nullptr;
  const char *defaultunlock = nullptr;
};

TEST_F(KeyboardUITest, InitBuildsTheKeysAndTheWidgets) {
  // Set before init, since the slider takes its starting value from the engine at that moment.
  rig->setvolume(90);
  // Construction alone registers the screen as the current one, but builds no keys yet.
  EXPECT_EQ(currentui, screen.get());
  EXPECT_EQ(screen->velocity, 127);
  EXPECT_EQ(screen->accordmode, 0);
  EXPECT_TRUE(screen->keys.empty());
  EXPECT_EQ(handle(UIEVENT_INIT), 0);
  EXPECT_EQ(screeninspect::orientation(), 1);
  EXPECT_NE(bigfont, nullptr);
  EXPECT_NE(smallfont, nullptr);

  // Octaves of 200 pixels, keys of 16, starting at note 48.
  ASSERT_EQ(screen->keys.size(), 48u);
  // One octave from note 48, which is a C (48 % 12 is 0); the black keys are at offsets 1, 3, 6, 8
  // and 10.
  const bool blackpattern[12] = {false, true,  false, true,  false, false,
                                 true,  false, true,  false, true,  false};
  for (size_t k = 0; k < 48; ++k) {
    const PianoKey &key = screen->keys[k];
    SCOPED_TRACE(k);
    EXPECT_EQ(key.note, 48 + static_cast<int>(k));
    // For k = 13 this gives 1 * 200 + 1 * 16 = 216, the x of note 61. Twelve keys take 192 pixels,
    // so 8 pixels stay free at the end of an octave.
    EXPECT_EQ(key.x, static_cast<int>(k / 12) * 200 + static_cast<int>(k % 12) * 16);
    EXPECT_EQ(key.y, 20);
    EXPECT_EQ(key.w, 16);
    EXPECT_EQ(key.h, 100);
    EXPECT_EQ(key.black, blackpattern[k % 12]);
    EXPECT_FALSE(key.pressed);
  }

  // Fatal assertions, because the widgets are dereferenced below.
  ASSERT_NE(volumeslider, nullptr);
  ASSERT_NE(bankbutton, nullptr);
  ASSERT_NE(instrumentbutton, nullptr);
  struct Rect {
    PBControll *widget;
    int x, y, w, h;
    const char *label;
  };
  for (const Rect &r :
       {Rect{volumeslider, 10, 150, 40, 150, ""}, Rect{bankbutton, 60, 150, 150, 40, "Select Bank"},
        Rect{instrumentbutton, 230, 150, 150, 40, "Select Instr."}}) {
    EXPECT_EQ(r.widget->x, r.x);
    EXPECT_EQ(r.widget->y, r.y);
    EXPECT_EQ(r.widget->w, r.w);
    EXPECT_EQ(r.widget->h, r.h);
    EXPECT_EQ(r.widget->text, r.label);
    EXPECT_FALSE(r.widget->selected);
  }
  EXPECT_EQ(volumeslider->minvalue, 0);
  EXPECT_EQ(volumeslider->maxvalue, 127);
  EXPECT_EQ(volumeslider->value, 90) << "the master volume at init";
}

// Compares addresses, so an init that built new widgets over the old ones would show. Keys
// appended a second time would make 96.
TEST_F(KeyboardUITest, ASecondInitKeepsTheKeysAndWidgets) {
  start();
  PBSlider *slider = volumeslider;
  PBMenuButton *bank = bankbutton;
  start();
  EXPECT_EQ(volumeslider, slider);
  EXPECT_EQ(bankbutton, bank);
  EXPECT_EQ(screen->keys.size(), 48u);
}

TEST_F(KeyboardUITest, DestroyingTheScreenFreesTheWidgets) {
  start();
  screen.reset();
  EXPECT_EQ(volumeslider, nullptr);
  EXPECT_EQ(bankbutton, nullptr);
  EXPECT_EQ(instrumentbutton, nullptr);
  EXPECT_EQ(currentui, nullptr);
  // This point would hit note 49 on a live screen; with currentui null the handler just returns 0.
  EXPECT_EQ(handle(UIEVENT_POINTERDOWN, 17, 50), 0);
}

// On a 600-pixel screen a key is hit strictly between multiples of 16 inside
// each 200-pixel octave, in the rows 20..120.
TEST_F(KeyboardUITest, TouchesHitKeysStrictlyInsideTheirColumns) {
  start();
  struct Case {
    int x, y;
    std::vector<int> notes;
  };
  // At x 591 the octave is 2 and the offset 191, which is 11 * 16 + 15, so the note is 48 + 24 +
  // 11 = 83. At x 195 the offset is past the twelve keys. At x 700 key 90 would match, but it lies
  // beyond the 600-pixel screen. The rows include both ends, 20 and 120, unlike the columns.
  const Case cases[] = {
      {17, 50, {49}},  {16, 50, {}},    {15, 50, {48}}, {1, 50, {48}}, {0, 50, {}},
      {195, 50, {}},   {191, 50, {59}}, {192, 50, {}},  {200, 50, {}}, {201, 50, {60}},
      {591, 50, {83}}, {592, 50, {}},   {599, 50, {}},  {600, 50, {}}, {700, 50, {}},
      {17, 20, {49}},  {17, 120, {49}}, {17, 19, {}},   {17, 121, {}}, {-5, 50, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "x " << c.x << " y " << c.y);
    EXPECT_EQ(touch(c.x, c.y), 0);
    EXPECT_EQ(playing(), c.notes);
    EXPECT_EQ(pressedkeys(), c.notes);
    if (!c.notes.empty()) {
      EXPECT_EQ(rig->fakepeak[0], 254) << "twice velocity 127";
    }
    EXPECT_EQ(lift(), 0);
    EXPECT_TRUE(playing().empty());
    EXPECT_TRUE(pressedkeys().empty());
    // Cleared so that the next case sees the peak of its own touch and not a leftover.
    rig->fakepeak[0] = 0;
  }
}

TEST_F(KeyboardUITest, DirectionKeysChooseTheChordMode) {
  start();
  struct Case {
    int key, mode;
    std::vector<int> notes;  // on the last visible key, note 83
  };
  // The chords add 7, then 4 and 7, then 3 and 7 semitones to the touched note. Up comes last, so
  // the checks after the loop start from mode 0.
  const Case cases[] = {
      {UIKEY_DOWN, 1, {83, 90}},
      {UIKEY_RIGHT, 2, {83, 87, 90}},
      {UIKEY_LEFT, 3, {83, 86, 90}},
      {UIKEY_UP, 0, {83}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(handle(UIEVENT_KEYPRESS, c.key), 0);
    EXPECT_EQ(screen->accordmode, c.mode);
    // 580 is offset 180 in the third octave, key 11, note 83. The chord's upper notes have key
    // records too, though they lie off the screen, so they are reported as pressed.
    touch(580, 70);
    EXPECT_EQ(playing(), c.notes);
    EXPECT_EQ(pressedkeys(), c.notes);
    lift();
    EXPECT_TRUE(playing().empty());
    EXPECT_TRUE(pressedkeys().empty());
  }
  // Repeats and other keys leave the mode.
  for (int type : {UIEVENT_KEYPRESS, UIEVENT_KEYREPEAT})
    for (int key : {int(UIKEY_CONFIRM), int(UIKEY_PREVIOUS), int(UIKEY_NEXT), 99})
      EXPECT_EQ(handle(type, key), 0);
  // As a key press this would choose mode 3; as a repeat it must not.
  EXPECT_EQ(handle(UIEVENT_KEYREPEAT, UIKEY_LEFT), 0);
  EXPECT_EQ(screen->accordmode, 0);
}

TEST_F(KeyboardUITest, OnePointerUpReleasesEveryHeldKey) {
  start();
  handle(UIEVENT_KEYPRESS, UIKEY_RIGHT);
  // Two touches without a lift between them hold two chords of three notes, rooted at 49 and 60.
  touch(17, 50);
  touch(201, 50);
  EXPECT_EQ(playing(), (std::vector<int>{49, 53, 56, 60, 64, 67}));
  // The pointer is over the first key only, yet the notes of both chords must end.
  EXPECT_EQ(lift(17, 50), 0);
  EXPECT_TRUE(playing().empty());
  EXPECT_TRUE(pressedkeys().empty());
  // The notes move to the released state instead of their slots being emptied at once.
  EXPECT_EQ(released(), (std::vector<int>{49, 53, 56, 60, 64, 67}));
}

TEST_F(KeyboardUITest, MenuAndBackKeysOpenTheMainMenu) {
  start();
  testing::internal::CaptureStdout();
  // Up is among the keys returning 0 here because the slider has no focus; once it has, it takes
  // that key.
  for (int type : {UIEVENT_KEYPRESS, UIEVENT_KEYREPEAT})
    for (int key : {int(UIKEY_UP), int(UIKEY_CONFIRM), 26}) EXPECT_EQ(handle(type, key), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(screeninspect::openmenu(), nullptr);

  for (int type : {UIEVENT_KEYPRESS, UIEVENT_KEYREPEAT})
    for (int key : {UIKEY_MENU, UIKEY_BACK}) {
      SCOPED_TRACE(testing::Message() << type << " " << key);
      // Captured anew for each combination, so one event must print the menu exactly once.
      testing::internal::CaptureStdout();
      EXPECT_EQ(handle(type, key), 1);
      EXPECT_EQ(testing::internal::GetCapturedStdout(), mainmenuprint);
      EXPECT_EQ(screeninspect::openmenu(), mainmenu);
      EXPECT_EQ(screeninspect::openmenux(), 20);
      EXPECT_EQ(screeninspect::openmenuy(), 20);
    }
}

TEST_F(KeyboardUITest, SliderTouchSetsTheVolumeAndTakesTheArrowKeys) {
  start();
  // Puts the chord mode at 3, which lets the test tell below whether the arrow keys got past the
  // slider.
  handle(UIEVENT_KEYPRESS, UIKEY_LEFT);
  // 75 of 150 pixels above the bottom: int(0.5 * 127).
  EXPECT_EQ(touch(30, 225), 0);
  // The slider's bottom is at 150 + 150 = 300, so y 225 is 75 pixels up: 75 / 150 * 127 = 63.5,
  // cut to 63.
  EXPECT_EQ(rig->volume.load(), 63);
  EXPECT_TRUE(volumeslider->selected);

  EXPECT_EQ(handle(UIEVENT_KEYPRESS, UIKEY_UP), 1);
  EXPECT_EQ(rig->volume.load(), 64);
  EXPECT_EQ(handle(UIEVENT_KEYPRESS, UIKEY_DOWN), 1);
  EXPECT_EQ(handle(UIEVENT_KEYPRESS, UIKEY_DOWN), 1);
  // One step per key: 63 goes up to 64, then twice down to 62.
  EXPECT_EQ(rig->volume.load(), 62);
  // The gain used for the sound has to follow the slider along with the stored volume.
  EXPECT_NEAR(rig->volumegain.load(), mastertesting::decibelcurve(62), 1e-6);
  EXPECT_EQ(screen->accordmode, 3) << "the slider took the keys";

  // The slider takes only those two; the menu key still opens the menu.
  testing::internal::CaptureStdout();
  EXPECT_EQ(handle(UIEVENT_KEYPRESS, UIKEY_MENU), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), mainmenuprint);
  EXPECT_TRUE(volumeslider->selected);
  // Returns 0 although the mode changes: choosing a chord does not count as taking the key.
  EXPECT_EQ(handle(UIEVENT_KEYPRESS, UIKEY_RIGHT), 0);
  EXPECT_EQ(screen->accordmode, 2);
  EXPECT_EQ(rig->volume.load(), 62);
}

TEST_F(KeyboardUITest, ATouchOnTheKeysDropsEveryWidgetsFocus) {
  start();
  // Puts the widgets on the display, so that the focus marks can be checked as pixels.
  handle(UIEVENT_SHOW);
  touch(30, 225);
  EXPECT_TRUE(volumeslider->selected);
  testing::internal::CaptureStdout();
  EXPECT_EQ(touch(100, 170), 0);
  std::string out = testing::internal::GetCapturedStdout();
  // Tests only the beginning of the print, since the entries depend on the banks found. The menu
  // opens at the button's left edge and just below it, 150 + 40 = 190.
  EXPECT_EQ(out.rfind("menu at 60,190:\n", 0), 0u) << out;
  EXPECT_FALSE(volumeslider->selected);
  EXPECT_TRUE(bankbutton->selected);
  EXPECT_EQ(screeninspect::displaypixel(60, 150), black) << "focus mark";

  EXPECT_EQ(touch(17, 50), 0);
  EXPECT_FALSE(volumeslider->selected);
  EXPECT_FALSE(bankbutton->selected);
  EXPECT_FALSE(instrumentbutton->selected);
  // The corner pixels turn white without another show event, so losing focus has to erase the mark
  // on the display itself.
  EXPECT_EQ(screeninspect::displaypixel(10, 150), white);
  EXPECT_EQ(screeninspect::displaypixel(60, 150), white);
  EXPECT_EQ(playing(), std::vector<int>{49});
  // Dropping the focus must not alter the volume that the slider touch set.
  EXPECT_EQ(rig->volume.load(), 63);
  lift();
  EXPECT_TRUE(playing().empty());
}

TEST_F(KeyboardUITest, ShowDrawsTheKeyboardAndTouchesDoNotRedrawIt) {
  start();
  EXPECT_EQ(ink(0, 0, 600, 800), 0) << "init draws nothing";
  EXPECT_EQ(handle(UIEVENT_SHOW), 0);

  struct Pixel {
    int x, y, colour;
  };
  // Probes edges and insides. Key 48 spans x 0..15 and is white within a black outline; key 49
  // spans 16..31 and is solid black. Rows 19 and 120 are white, so the drawn key covers 20..119.
  // The points at x 195 and 596 lie in the free strips after an octave.
  const Pixel atrest[] = {
      {8, 70, white},   {0, 70, black},   {15, 70, black},  {8, 20, black},    {8, 119, black},
      {24, 70, black},  {16, 20, black},  {31, 119, black}, {24, 19, white},   {24, 120, white},
      {55, 70, black},  {195, 70, white}, {191, 70, black}, {208, 70, white},  {200, 70, black},
      {584, 70, white}, {596, 70, white}, {300, 10, white}, {300, 125, white},
  };
  for (const Pixel &p : atrest) {
    EXPECT_EQ(screeninspect::displaypixel(p.x, p.y), p.colour) << p.x << "," << p.y;
    EXPECT_EQ(screeninspect::screenpixel(p.x, p.y), p.colour) << p.x << "," << p.y;
  }
  EXPECT_EQ(screeninspect::displaypixel(12, 152), black) << "slider outline";
  EXPECT_EQ(screeninspect::displaypixel(62, 152), black) << "bank button outline";
  EXPECT_EQ(screeninspect::displaypixel(232, 152), black) << "instrument button outline";
  // The rectangle is the button shrunk by 3 pixels on each side, so its outline does not count and
  // only the label can supply the ink.
  EXPECT_GT(ink(63, 153, 207, 187), 50) << "bank button label";
  EXPECT_EQ(numberink(), 0);

  // A held black key (49) and a held white key (60): drawn only at the next show.
  touch(17, 50);
  touch(201, 50);
  // Looks at the screen image, not the displayed one, to prove that a touch does not draw even in
  // the background.
  EXPECT_EQ(screeninspect::screenpixel(24, 70), black);
  EXPECT_EQ(screeninspect::screenpixel(208, 70), white);
  EXPECT_EQ(numberink(false), 0);
  handle(UIEVENT_SHOW);
  // A held black key is drawn white inside its black outline and a held white key solid black. The
  // last point checks that the neighbouring key 48 is unchanged.
  const Pixel held[] = {
      {24, 70, white},  {16, 70, black},  {31, 70, black},   {24, 20, black},
      {208, 70, black}, {200, 20, black}, {215, 119, black}, {8, 70, white},
  };
  for (const Pixel &p : held) {
    EXPECT_EQ(screeninspect::displaypixel(p.x, p.y), p.colour) << p.x << "," << p.y;
  }
  EXPECT_GT(numberink(), 20) << "the held note's number";

  lift();
  // The note has ended, but its number stays on the display until the next show event.
  EXPECT_GT(numberink(), 20) << "not redrawn at the pointer-up";
  handle(UIEVENT_SHOW);
  EXPECT_EQ(numberink(), 0);
  EXPECT_EQ(screeninspect::displaypixel(24, 70), black);
}

TEST_F(KeyboardUITest, MainMenuShowsAboutAndHelp) {
  start();
  testing::internal::CaptureStdout();
  // Calls the menu's handler directly with the item numbers listed in mainmenuprint.
  onmainmenu(110);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "message: Help\nVelmarin\nUse stylus to pitch note\nUpDownLeftRight - change accord "
            "mode, Back - menu\n\n");

  testing::internal::CaptureStdout();
  onmainmenu(109);
  std::string about = testing::internal::GetCapturedStdout();
  const std::string head = "message: About\nTessarovine 0.0.1\n";
  // Fatal, because the substr calls below rely on the output being at least this long.
  ASSERT_EQ(about.compare(0, head.size(), head), 0) << about;
  ASSERT_EQ(about.substr(about.size() - 2), "\n\n");
  const std::string text = about.substr(std::strlen("message: About\n"));
  // Five lines have four breaks between them, and the message print ends with two more.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4 + 2) << "five lines: " << text;

  testing::internal::CaptureStdout();
  // 108 and 112 are the neighbours of the valid range 109..111. 111 is left out because it is
  // Exit, which is tested with a running event loop.
  for (int index : {-1, 0, 108, 112, 2}) onmainmenu(index);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// Runs the event loop on the given lines.
void runloop(const TempDir &dir, const std::string &lines) {
  std::string path = dir.file("events");
  // A fatal assertion here leaves only this helper; the calling test goes on.
  ASSERT_TRUE(writefile(path, lines));
  setenv("TESS_EVENT_FILE", path.c_str(), 1);
  InkViewMain(master_main_handler);
  // Removed so that a later event loop in the same process does not replay this file.
  unsetenv("TESS_EVENT_FILE");
}

TEST_F(KeyboardUITest, ExitFromTheMenuEndsTheLoop) {
  testing::internal::CaptureStdout();
  // "Help" leaves the loop running: the key after it is delivered.
  runloop(dir, "key 27\nmenu 110\nkey 19\n");
  EXPECT_EQ(screen->accordmode, 3);
  // The loop also delivers the exit event when its lines run out, without Exit being chosen.
  EXPECT_EQ(readfile(unlockpath), "1");

  // Emptied so that the "1" read after the second run can only come from that run.
  ASSERT_TRUE(writefile(unlockpath, ""));
  runloop(dir, "key 17\nkey 23\nmenu 111\nkey 20\n");
  std::string out = testing::internal::GetCapturedStdout();
  // The first run left mode 3 on this same screen, so 0 also shows that the keys before Exit were
  // handled.
  EXPECT_EQ(screen->accordmode, 0) << "the key after Exit never arrives";
  EXPECT_EQ(readfile(unlockpath), "1") << "the exit event follows";
  EXPECT_NE(out.find("message: Help\n"), std::string::npos) << out;
}

// Regression: the wake-lock files are settings, so a test never writes to
// the system's own.
TEST_F(KeyboardUITest, WakeLockFilesAreSettings) {
  EXPECT_STREQ(defaultlock, "/sys/power/wake_lock");
  EXPECT_STREQ(defaultunlock, "/sys/power/wake_unlock");
  // Compares pointers, not text: the setting refers to the caller's string and makes no copy.
  EXPECT_EQ(wakelockfile, lockpath.c_str());

  handle(UIEVENT_INIT);
  EXPECT_EQ(readfile(lockpath), "1");
  EXPECT_EQ(readfile(unlockpath), "");
  handle(UIEVENT_EXIT);
  EXPECT_EQ(readfile(unlockpath), "1");
  // Exit writes to the unlock file only and leaves the lock file as init wrote it.
  EXPECT_EQ(readfile(lockpath), "1");
}

TEST_F(KeyboardUITest, MissingWakeLockFilesAreSkippedSilently) {
  // Neither path is created, so init and exit find nothing to open.
  const std::string lock = dir.file("nolock"), unlock = dir.file("nounlock");
  setwakelockfiles(lock.c_str(), unlock.c_str());
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  handle(UIEVENT_INIT);
  handle(UIEVENT_EXIT);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // The screen must not create the files either; an ordinary file of that name would have no
  // effect on power.
  EXPECT_FALSE(fileexists(lock));
  EXPECT_FALSE(fileexists(unlock));
  EXPECT_NE(volumeslider, nullptr) << "init went on";
}

// Regression: before init the widgets do not exist; events then are ignored.
TEST_F(KeyboardUITest, EventsBeforeInitAreIgnored) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(handle(UIEVENT_SHOW), 0);
  EXPECT_EQ(handle(UIEVENT_POINTERDOWN, 17, 50), 0);
  EXPECT_EQ(handle(UIEVENT_POINTERDOWN, 30, 225), 0);
  EXPECT_EQ(handle(UIEVENT_KEYPRESS, UIKEY_LEFT), 0);
  // After init this same event returns 1 and opens the menu.
  EXPECT_EQ(handle(UIEVENT_KEYPRESS, UIKEY_MENU), 0);
  EXPECT_EQ(handle(UIEVENT_KEYREPEAT, UIKEY_BACK), 0);
  EXPECT_EQ(handle(UIEVENT_POINTERUP, 17, 50), 0);
  EXPECT_EQ(handle(UIEVENT_EXIT), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(screeninspect::openmenu(), nullptr);
  // Checks the screen image, so a show event before init must not draw even undisplayed pixels.
  EXPECT_EQ(ink(0, 0, 600, 800, false), 0);
  EXPECT_TRUE(playing().empty());
  EXPECT_EQ(screen->accordmode, 0);
  // Without an init no wake lock was taken, so exit must not write a release.
  EXPECT_EQ(readfile(unlockpath), "");
  EXPECT_EQ(volumeslider, nullptr);

  // The ignored events must leave no trace that keeps a later init from working.
  start();
  EXPECT_EQ(touch(17, 50), 0);
  EXPECT_EQ(playing(), std::vector<int>{49});
}

// A bank root holding two banks: "alpha" with instruments in slots 5 and 10,
// "beta" with one in slot 1; made with the bank's own slot saving.
class KeyboardUIBankTest : public KeyboardUITest {
 protected:
  void SetUp() override {
    // Creates the screen without sending init, so the bank root set below is in place when init
    // scans for banks.
    KeyboardUITest::SetUp();
    root = dir.file("banks");
    ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
    // The trailing slash is part of the name: the scanned entries and banktitle are compared with
    // exactly this form.
    alpha = root + "/alpha/";
    beta = root + "/beta/";
    ASSERT_EQ(mkdir(alpha.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(beta.c_str(), 0755), 0);
    // Part 1 serves as the source, so the names saved here do not end up in part 0, which the
    // tests inspect.
    Part &source = *rig->parts[1];
    Bank &bank = rig->bank;
    // Selects the directory that the following savetoslot calls write into, so it has to come
    // before them.
    ASSERT_EQ(bank.loadbank(alpha.c_str()), 0);
    // Slots count from 0 here but from 1 in the menu, so slot 4 is listed as "5. Bright".
    saveas(source, "Bright", "Ann", 4);
    saveas(source, "Warm", "Bo", 9);
    ASSERT_EQ(bank.loadbank(beta.c_str()), 0);
    saveas(source, "Soft", "Cy", 0);
    // Leaves no bank loaded; BankEntryZeroKeepsTheLabel relies on banktitle being null until a
    // bank is chosen.
    bank.clearbank();

    oldroot = config.bank_root[0];
    // Zero-filled and one byte longer than the path, because std::string::copy writes no
    // terminator.
    config.bank_root[0] = new char[root.size() + 1]();
    root.copy(config.bank_root[0], root.size());
  }
  void TearDown() override {
    // Frees the fixture's own array, then puts the previous pointer back; that one is not the
    // fixture's to free.
    delete[] config.bank_root[0];
    config.bank_root[0] = oldroot;
    KeyboardUITest::TearDown();
  }

  void saveas(Part &part, const char *name, const char *author, int slot) {
    // Bounded by the field's size: a longer name would be cut and still terminated.
    std::snprintf(part.Pname, sizeof(part.Pname), "%s", name);
    std::snprintf(part.Pauthor, sizeof(part.Pauthor), "%s", author);
    ASSERT_EQ(rig->bank.savetoslot(slot, &part), 0);
  }

  // Chooses an entry of the open menu as the screen library would.
  static std::string choose(int index) {
    // Only the print of the choice itself is returned, as the menu's own listing was printed when
    // it was opened.
    testing::internal::CaptureStdout();
    menuhandler(index);
    return testing::internal::GetCapturedStdout();
  }
  static std::string press(int x, int y) {
    testing::internal::CaptureStdout();
    // Opens a button's menu when the point is on that button; the handler's result is dropped
    // because the print is what matters.
    touch(x, y);
    return testing::internal::GetCapturedStdout();
  }

  std::string root, alpha, beta;
  char *oldroot = nullptr;
};

TEST_F(KeyboardUIBankTest, MenusListBanksAndLoadAnInstrumentIntoPartZero) {
  start();
  // Entry 0 is the unnamed one, so the first directory found is at index 1.
  EXPECT_EQ(std::string(rig->bank.entries[1].directory), alpha) << "scanned at init";

  const std::vector<std::string> banks = {"0\t", "1\talpha", "2\tbeta"};
  // Opens the menu twice, since a list that was added to instead of rebuilt would show its entries
  // double.
  for (int opening = 0; opening < 2; ++opening) {
    std::string out = press(100, 170);
    EXPECT_EQ(openmenutexts(), banks);
    EXPECT_EQ(out, "menu at 60,190:\n  0 0\t\n  1 1\talpha\n  2 2\tbeta\n");
    // Records which button the menu belongs to, as both buttons share one menuhandler.
    EXPECT_EQ(openmenubutton, bankbutton);
  }
  EXPECT_EQ(choose(1), "set bank:1 " + alpha + "\n");
  EXPECT_EQ(bankbutton->text, "alpha");
  EXPECT_STREQ(rig->bank.banktitle, alpha.c_str());

  // Empty slots are left out, so a menu index is a position in this list and not a slot: index 1
  // means "10. Warm", stored in slot 9.
  const std::vector<std::string> instruments = {"5. Bright", "10. Warm"};
  for (int opening = 0; opening < 2; ++opening) {
    std::string out = press(300, 170);
    EXPECT_EQ(openmenutexts(), instruments);
    EXPECT_EQ(out, "menu at 230,190:\n  0 5. Bright\n  1 10. Warm\n");
    EXPECT_EQ(openmenubutton, instrumentbutton);
  }
  EXPECT_EQ(choose(1), "select 10. Warm\n");
  EXPECT_STREQ(rig->parts[0]->Pname, "Warm");
  EXPECT_STREQ(rig->parts[0]->Pauthor, "Bo");
  EXPECT_EQ(instrumentbutton->text, "10. Warm");
  // The show event was never sent in this test, so this ink comes from the button drawing itself.
  EXPECT_GT(ink(233, 153, 377, 187), 50) << "the button redrew its label";

  // Another bank, then its one instrument.
  press(100, 170);
  EXPECT_EQ(choose(2), "set bank:2 " + beta + "\n");
  press(300, 170);
  // The list must be that of the new bank alone, with none of alpha's instruments left over.
  EXPECT_EQ(openmenutexts(), std::vector<std::string>{"1. Soft"});
  EXPECT_EQ(choose(0), "select 1. Soft\n");
  EXPECT_STREQ(rig->parts[0]->Pname, "Soft");
  EXPECT_STREQ(rig->parts[0]->Pauthor, "Cy");
}

// Regression: a menu index outside the listed entries (the library's -1 for
// a dismissed menu included) changes nothing and prints nothing.
TEST_F(KeyboardUIBankTest, MenuIndicesOutsideTheListChangeNothing) {
  start();
  press(100, 170);
  // Sets a known state, bank alpha and instrument "5. Bright", that the bad indices must leave
  // alone.
  choose(1);
  press(300, 170);
  choose(0);
  ASSERT_STREQ(rig->parts[0]->Pname, "Bright");

  // Three banks are listed at 0..2, so 3 is the first index past the end.
  for (int index : {-1, -400, 3, 42, 399, 400, 32767}) {
    SCOPED_TRACE(index);
    // Opens the bank menu anew for each index, so that a choice is judged against the bank list.
    press(100, 170);
    EXPECT_EQ(choose(index), "");
    EXPECT_EQ(bankbutton->text, "alpha");
    EXPECT_STREQ(rig->bank.banktitle, alpha.c_str());
  }
  // Two instruments are listed at 0..1, so here 2 is already outside, though it is valid in the
  // bank menu.
  for (int index : {-1, -2, 2, 159, 160, 1000}) {
    SCOPED_TRACE(index);
    press(300, 170);
    EXPECT_EQ(choose(index), "");
    EXPECT_EQ(instrumentbutton->text, "5. Bright");
    EXPECT_STREQ(rig->parts[0]->Pname, "Bright");
  }
}

// Regression: entry 0 has no name; choosing it loads nothing and the button
// keeps its label.
TEST_F(KeyboardUIBankTest, BankEntryZeroKeepsTheLabel) {
  start();
  press(100, 170);
  // Index 0 is within the list, so the choice is printed, but with no directory after the number.
  EXPECT_EQ(choose(0), "set bank:0 \n");
  EXPECT_EQ(bankbutton->text, "Select Bank");
  EXPECT_EQ(rig->bank.banktitle, nullptr);

  press(100, 170);
  choose(2);
  press(100, 170);
  // Repeated with beta loaded: the empty entry must neither unload that bank nor blank the label.
  EXPECT_EQ(choose(0), "set bank:0 \n");
  EXPECT_EQ(bankbutton->text, "beta");
  EXPECT_STREQ(rig->bank.banktitle, beta.c_str());
}

}  // namespace
