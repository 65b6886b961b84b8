// The screen library stand-in: clipped drawing, the displayed image, text, menus and the event
// loop.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ScreenInspect.h"
#include "ScreenLibrary.h"
#include "platform/PngCheck.h"
#include "platform/ScreenGuard.h"
#include "support/TestSupport.h"

using testsupport::readfile;
using testsupport::TempDir;
using testsupport::writefile;

namespace {

const int white = 0xFFFFFF;

// One call of the handler. Comparing all three fields lets EXPECT_EQ check a whole run as a list,
// so order, extra events and lost events all count.
struct Event {
  int type, first, second;
  bool operator==(const Event &o) const {
    return type == o.type && first == o.first && second == o.second;
  }
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Event.
// A failed comparison then prints {30,10,20} in place of raw bytes.
void PrintTo(const Event &e, std::ostream *os) {
  *os << "{" << e.type << "," << e.first << "," << e.second << "}";
}

// Shared by the handlers, which are free functions and cannot reach the fixture. The list outlives
// a test, so SetUp has to empty it.
std::vector<Event> &events() {
  static std::vector<Event> e;
  return e;
}

int record(int type, int first, int second) {
  events().push_back({type, first, second});
  return 0;
}

class ScreenLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override { events().clear(); }

  // Runs the loop on the given event lines, taken from a file.
  void runlines(const std::string &lines, EventHandler handler = record) {
    std::string path = dir.file("events");
    // A failed ASSERT leaves only this helper, which must return void for it; the calling test
    // goes on and finds no events.
    ASSERT_TRUE(writefile(path, lines));
    setenv("TESS_EVENT_FILE", path.c_str(), 1);
    InkViewMain(handler);
  }

  // Every pixel of the screen (or displayed) image that is not white.
  static std::vector<std::pair<int, int>> inked(bool displayed) {
    // Filled row by row from the top, so front() is the leftmost pixel of the highest inked row
    // and back() the rightmost of the lowest.
    std::vector<std::pair<int, int>> at;
    for (int y = 0; y < ScreenHeight(); ++y)
      for (int x = 0; x < ScreenWidth(); ++x) {
        int c = displayed ? screeninspect::displaypixel(x, y) : screeninspect::screenpixel(x, y);
        if (c != white) at.push_back({x, y});
      }
    return at;
  }

  screenguard::ScreenGuard guard;
  TempDir dir;
};

TEST_F(ScreenLibraryTest, StartsAsAWhitePortraitScreen) {
  EXPECT_EQ(ScreenWidth(), 600);
  EXPECT_EQ(ScreenHeight(), 800);
  EXPECT_TRUE(inked(false).empty());
  EXPECT_TRUE(inked(true).empty());
  // A point off the screen reads as -1, which no 0xRRGGBB colour can equal. These two lie just
  // past the right edge and just above the top.
  EXPECT_EQ(screeninspect::screenpixel(600, 0), -1);
  EXPECT_EQ(screeninspect::screenpixel(0, -1), -1);
  // The orientation is recorded; the keyboard's width stays 600.
  SetOrientation(1);
  EXPECT_EQ(screeninspect::orientation(), 1);
  EXPECT_EQ(ScreenWidth(), 600);
}

// Each rectangle paints exactly its part on the screen, however far it reaches beyond.
TEST_F(ScreenLibraryTest, FillAreaIsClippedToTheScreen) {
  struct Case {
    int x, y, w, h;
  } cases[] = {
      {10, 20, 30, 5},
      {590, 795, 40, 40},
      {-5, -7, 8, 9},
      {580, 10, 100, 2},
      {0, 0, 0, 10},
      {5, 5, -3, 4},
      {700, 10, 5, 5},
      {10, -100, 5, 50},
      {-10, 3, INT_MAX, 1},
      {INT_MAX - 1, 0, 10, 800},
      {INT_MIN, INT_MIN, 3, 3},
      {598, 798, INT_MAX, INT_MAX},
  };
  for (const Case &c : cases) {
    screeninspect::setscreensize(600, 800);
    FillArea(c.x, c.y, c.w, c.h, 0x123456);
    // One flag for each rectangle, so that a wrong fill gives one failure naming the case and not
    // up to 480000 of them.
    bool right = true;
    for (int y = 0; y < 800; ++y)
      for (int x = 0; x < 600; ++x) {
        // The sum is widened before adding because x + w can exceed an int: INT_MAX - 1 plus 10
        // would overflow. With x = -10 and w = INT_MAX the right end is 2147483637, so all of row
        // 3 is expected. With w = -3 from x = 5 no x is both >= 5 and < 2, so nothing is.
        bool in = x >= c.x && static_cast<long long>(x) < static_cast<long long>(c.x) + c.w &&
                  y >= c.y && static_cast<long long>(y) < static_cast<long long>(c.y) + c.h;
        int want = in ? 0x123456 : white;
        if (screeninspect::screenpixel(x, y) != want) right = false;
      }
    EXPECT_TRUE(right) << c.x << "," << c.y << " " << c.w << "x" << c.h;
    EXPECT_TRUE(inked(true).empty()) << "the display changes only by an update";
  }
}

TEST_F(ScreenLibraryTest, RectAndSelectionAreOutlines) {
  DrawRect(10, 20, 6, 5, 0);
  DrawSelection(100, 100, 8, 6, 0);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 30; ++x) {
      // Width 6 from x = 10 ends at 15 and height 5 from y = 20 ends at 24: the far edges are at x
      // + w - 1 and y + h - 1.
      bool edge = (x >= 10 && x <= 15 && (y == 20 || y == 24)) ||
                  (y >= 20 && y <= 24 && (x == 10 || x == 15));
      EXPECT_EQ(screeninspect::screenpixel(x, y), edge ? 0 : white) << x << "," << y;
    }
  for (int y = 95; y < 112; ++y)
    for (int x = 95; x < 113; ++x) {
      // The selection frame is two pixels thick. The 8x6 box covers 100..107 by 100..105, which
      // leaves 102..105 by 102..103 white inside.
      bool inner = x >= 102 && x <= 105 && y >= 102 && y <= 103;
      bool in = x >= 100 && x <= 107 && y >= 100 && y <= 105;
      EXPECT_EQ(screeninspect::screenpixel(x, y), in && !inner ? 0 : white) << x << "," << y;
    }
  // Half off the screen: the visible edges only.
  DrawRect(595, 795, 10, 10, 0x00FF00);
  // The rectangle runs to 604,804, so only its left column and top row are visible. The corner
  // 599,799 must stay white: clipping may cut edges off but not move them to the screen's border.
  EXPECT_EQ(screeninspect::screenpixel(595, 799), 0x00FF00);
  EXPECT_EQ(screeninspect::screenpixel(599, 795), 0x00FF00);
  EXPECT_EQ(screeninspect::screenpixel(599, 799), white);
}

// On the one-pixel outline of the rectangle, in 64 bits as a reference.
bool onoutline(long long px, long long py, long long x, long long y, long long w, long long h) {
  if (w <= 0 || h <= 0) return false;
  long long right = x + w - 1, bottom = y + h - 1;
  if (px < x || px > right || py < y || py > bottom) return false;
  return px == x || px == right || py == y || py == bottom;
}

// Corners and sizes at the ends of the int range: x + w - 1 and the inner
// outline's x + 1 and w - 2 leave it, which the sanitizers would stop.
TEST_F(ScreenLibraryTest, RectAndSelectionNearTheIntLimits) {
  struct Case {
    int x, y, w, h;
  } cases[] = {
      {INT_MAX, INT_MAX, INT_MAX, INT_MAX},
      {INT_MIN, INT_MIN, INT_MAX, INT_MAX},
      {-1, 5, INT_MAX, 20},
      {5, -1, 20, INT_MAX},
      {1, 5, INT_MAX, 20},
      {5, 1, 20, INT_MAX},
      {598, 797, INT_MAX, INT_MAX},
      {INT_MIN, 10, INT_MAX, 10},
      {INT_MIN + 1, INT_MIN + 1, INT_MAX, INT_MAX},
      {5, 5, INT_MIN, 3},
      {5, 5, 3, INT_MIN},
      {INT_MAX, 0, 3, 3},
      {0, INT_MAX, 3, 3},
      {INT_MAX - 1, INT_MAX - 1, 2, 2},
      {-5, -5, 20, 15},
      {590, 790, 20, 20},
  };
  for (bool selection : {false, true})
    for (const Case &c : cases) {
      screeninspect::setscreensize(600, 800);
      if (selection)
        DrawSelection(c.x, c.y, c.w, c.h, 0x123456);
      else
        DrawRect(c.x, c.y, c.w, c.h, 0x123456);
      int wrong = 0;
      for (int y = 0; y < 800; ++y)
        for (int x = 0; x < 600; ++x) {
          bool in = onoutline(x, y, c.x, c.y, c.w, c.h) ||
                    (selection && onoutline(x, y, c.x + 1LL, c.y + 1LL, c.w - 2LL, c.h - 2LL));
          wrong += screeninspect::screenpixel(x, y) != (in ? 0x123456 : white);
        }
      EXPECT_EQ(wrong, 0) << (selection ? "selection " : "rect ") << c.x << "," << c.y << " " << c.w
                          << "x" << c.h;
    }
}

TEST_F(ScreenLibraryTest, PartialUpdateCopiesOnlyItsRectangle) {
  FillArea(0, 0, 600, 800, 0);
  EXPECT_TRUE(inked(true).empty());
  // Columns 590..639 are cut to 590..599, and rows 10..12 remain: 10 x 3 = 30 pixels.
  PartialUpdateBW(590, 10, 50, 3);
  std::vector<std::pair<int, int>> shown = inked(true);
  // Stops here on a wrong count, since front() and back() of an empty vector are undefined.
  ASSERT_EQ(shown.size(), 30u);
  EXPECT_EQ(shown.front(), std::make_pair(590, 10));
  EXPECT_EQ(shown.back(), std::make_pair(599, 12));
  ClearScreen();
  EXPECT_TRUE(inked(false).empty());
  EXPECT_EQ(inked(true).size(), 30u) << "clearing the screen image leaves the display";
  // Spans -100..899 both ways and so covers the whole screen, which brings the cleared image to
  // the display.
  PartialUpdateBW(-100, -100, 1000, 1000);
  EXPECT_TRUE(inked(true).empty());
}

TEST_F(ScreenLibraryTest, OpenFontFindsTheLiberationFamilyOnly) {
  EXPECT_NE(OpenFont("LiberationSans", 24, 1), nullptr);
  EXPECT_NE(OpenFont("LiberationSans", 14, 1), nullptr);
  testing::internal::CaptureStderr();
  EXPECT_EQ(OpenFont("NoSuchFamily", 14, 1), nullptr);
  // The family is a name and not a path: one that climbs out of a directory and back gives null,
  // even though it ends in a known family.
  EXPECT_EQ(OpenFont("../liberation/LiberationSans", 14, 1), nullptr);
  EXPECT_EQ(OpenFont("LiberationSans", 0, 1), nullptr);
  EXPECT_EQ(OpenFont(nullptr, 14, 1), nullptr);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("NoSuchFamily"), std::string::npos);
}

// The ink of a text lies in its line below (x, y), grows with the text, and has the colour asked
// for.
TEST_F(ScreenLibraryTest, DrawStringInksItsLineInTheFontColour) {
  ScreenFont *font = OpenFont("LiberationSans", 24, 1);
  ASSERT_NE(font, nullptr);
  DrawString(50, 60, "H");
  EXPECT_TRUE(inked(false).empty()) << "no font set, nothing drawn";
  SetFont(font, 0xFF0000);
  DrawString(50, 60, "H");
  std::vector<std::pair<int, int>> one = inked(false);
  ASSERT_FALSE(one.empty());
  // Each bound starts at the opposite extreme, so the first inked pixel replaces it.
  int minx = 600, maxx = 0, miny = 800, maxy = 0;
  bool fullred = false, reddish = true;
  for (const auto &p : one) {
    minx = std::min(minx, p.first), maxx = std::max(maxx, p.first);
    miny = std::min(miny, p.second), maxy = std::max(maxy, p.second);
    int c = screeninspect::screenpixel(p.first, p.second);
    if (c == 0xFF0000) fullred = true;
    // Mixing red with white keeps the red byte at 0xFF and raises green and blue equally: 0xFF8080
    // passes, 0xFF8070 or 0xF08080 does not.
    if ((c >> 16) != 0xFF || (c & 0xFF) != ((c >> 8) & 0xFF)) reddish = false;
  }
  EXPECT_TRUE(fullred);
  EXPECT_TRUE(reddish) << "grey edges mix red into white";
  // A capital of a 24-pixel face: about 17 pixels tall, ending on the
  // baseline 22 pixels below the top.
  EXPECT_GE(minx, 50);
  EXPECT_LT(maxx, 50 + 24);
  EXPECT_GE(miny, 60);
  EXPECT_LE(maxy, 60 + 24);
  EXPECT_GE(maxy - miny + 1, 14);
  EXPECT_LE(maxy - miny + 1, 20);

  ClearScreen();
  DrawString(50, 60, "HH");
  int maxx2 = 0;
  for (const auto &p : inked(false)) maxx2 = std::max(maxx2, p.first);
  // The second H must start after the first, not on top of it, so the ink has to reach clearly
  // further right.
  EXPECT_GT(maxx2, maxx + 10);
}

TEST_F(ScreenLibraryTest, TextWithoutAntialiasIsOnOrOff) {
  // The last argument is 0 here and 1 in the other tests; with it every inked pixel must be the
  // exact font colour, with no grey edges.
  ScreenFont *font = OpenFont("LiberationSans", 14, 0);
  ASSERT_NE(font, nullptr);
  SetFont(font, 0);
  DrawString(10, 10, "Select Bank");
  std::vector<std::pair<int, int>> ink = inked(false);
  ASSERT_GT(ink.size(), 50u);
  for (const auto &p : ink) EXPECT_EQ(screeninspect::screenpixel(p.first, p.second), 0);
}

TEST_F(ScreenLibraryTest, TextIsClippedAtTheScreenEdges) {
  ScreenFont *font = OpenFont("LiberationSans", 24, 1);
  ASSERT_NE(font, nullptr);
  SetFont(font, 0);
  // The text holds a two-byte UTF-8 letter and then 0xFF, a byte that never occurs in UTF-8, so
  // malformed text is drawn at the corner as well.
  DrawString(590, 790, "WWW \xc3\xa9\xff");
  DrawString(-20, -10, "WWW");
  // So close to INT_MAX that adding a glyph's width in int would overflow.
  DrawString(INT_MAX - 5, INT_MIN, "W");
  EXPECT_FALSE(inked(false).empty());
}

TEST_F(ScreenLibraryTest, EventLinesBecomeEventsBetweenInitShowAndExit) {
  testing::internal::CaptureStderr();
  runlines(
      "# a comment\n"
      "down 10 20\n"
      "   up   10\t20  \n"
      "\n"
      "key 17\n"
      "repeat 23\n"
      "menu 5\n"
      "down 1\n"
      "key seventeen\n"
      "jump 3\n"
      "down -4 900\n");
  std::string err = testing::internal::GetCapturedStderr();
  // The events 21 and 23 open every run and 22 ends it. The menu line and the three malformed
  // lines add nothing, while -4,900 arrives as written although it is off the screen.
  std::vector<Event> want = {{21, 0, 0},  {23, 0, 0},  {30, 10, 20},  {29, 10, 20},
                             {25, 17, 0}, {28, 23, 0}, {30, -4, 900}, {22, 0, 0}};
  EXPECT_EQ(events(), want);
  EXPECT_NE(err.find("no menu is open"), std::string::npos) << err;
  EXPECT_NE(err.find("line 8 not understood: down 1"), std::string::npos) << err;
  EXPECT_NE(err.find("line 9 not understood"), std::string::npos) << err;
  EXPECT_NE(err.find("line 10 not understood: jump 3"), std::string::npos) << err;
}

TEST_F(ScreenLibraryTest, QuitEndsTheLoop) {
  runlines("key 10\nquit\nkey 11\n");
  std::vector<Event> want = {{21, 0, 0}, {23, 0, 0}, {25, 10, 0}, {22, 0, 0}};
  EXPECT_EQ(events(), want);
}

int closeonkey(int type, int first, int second) {
  record(type, first, second);
  // The event is recorded first, so the key that closes the loop still shows up in the list.
  if (type == UIEVENT_KEYPRESS) CloseApp();
  return 0;
}

TEST_F(ScreenLibraryTest, CloseAppEndsTheLoopAfterTheEvent) {
  runlines("down 1 2\nkey 27\ndown 3 4\n", closeonkey);
  std::vector<Event> want = {{21, 0, 0}, {23, 0, 0}, {30, 1, 2}, {25, 27, 0}, {22, 0, 0}};
  EXPECT_EQ(events(), want);
  // The next loop starts afresh.
  events().clear();
  // An earlier CloseApp must not carry over: this run has to deliver its event before it exits.
  runlines("down 5 6\n");
  std::vector<Event> again = {{21, 0, 0}, {23, 0, 0}, {30, 5, 6}, {22, 0, 0}};
  EXPECT_EQ(events(), again);
}

TEST_F(ScreenLibraryTest, AMissingEventFileIsTheEndOfInput) {
  setenv("TESS_EVENT_FILE", dir.file("none").c_str(), 1);
  testing::internal::CaptureStderr();
  InkViewMain(record);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("cannot open"), std::string::npos);
  std::vector<Event> want = {{21, 0, 0}, {23, 0, 0}, {22, 0, 0}};
  EXPECT_EQ(events(), want);
}

TEST_F(ScreenLibraryTest, EventsComeFromStandardInputWithoutTheVariable) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const char lines[] = "key 18\nup 7 8\n";
  ASSERT_EQ(write(fds[1], lines, sizeof(lines) - 1), static_cast<ssize_t>(sizeof(lines) - 1));
  close(fds[1]);
  ASSERT_EQ(dup2(fds[0], 0), 0);
  if (fds[0] != 0) close(fds[0]);
  clearerr(stdin);  // the marks of the input it had before
  InkViewMain(record);
  std::vector<Event> want = {{21, 0, 0}, {23, 0, 0}, {25, 18, 0}, {29, 7, 8}, {22, 0, 0}};
  EXPECT_EQ(events(), want);
}

TEST_F(ScreenLibraryTest, ClosedStandardInputEndsAtOnce) {
  close(0);
  InkViewMain(record);
  std::vector<Event> want = {{21, 0, 0}, {23, 0, 0}, {22, 0, 0}};
  EXPECT_EQ(events(), want);
}

// SetUp does not empty this list, so a test that compares it clears it first.
std::vector<int> &chosen() {
  static std::vector<int> c;
  return c;
}
void onchoice(int index) {
  chosen().push_back(index);
}

// The table must outlive the open menu, because openmenu() hands back this very pointer. The %
// signs would be taken as conversions if a text were used as a printf format.
const MenuItem testmenu[] = {{UIMENU_HEADER, 0, "Menu", nullptr},
                             {UIMENU_ITEM, 109, "About", nullptr},
                             {UIMENU_ITEM, 111, "E%sxit%n", nullptr},
                             {UIMENU_END, 0, nullptr, nullptr}};

int openonmenukey(int type, int first, int second) {
  record(type, first, second);
  if (type == UIEVENT_KEYPRESS && first == UIKEY_MENU) OpenMenu(testmenu, 0, 20, 30, onchoice);
  return 0;
}

// The menu prints its items as data, passes the index given on, and is closed afterwards.
TEST_F(ScreenLibraryTest, MenuLinesChooseInTheOpenMenu) {
  chosen().clear();
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // 111 is chosen and closes the menu, so 109 finds none open and is only reported. -1 and 4000
  // are not in the table but reach onchoice unchanged. Three presses of key 23 give three
  // listings.
  runlines("key 23\nmenu 111\nmenu 109\nkey 23\nmenu -1\nkey 23\nmenu 4000\n", openonmenukey);
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(chosen(), (std::vector<int>{111, -1, 4000}));
  EXPECT_NE(err.find("no menu is open"), std::string::npos);
  const std::string listing = "menu at 20,30:\n  [Menu]\n  109 About\n  111 E%sxit%n\n";
  EXPECT_EQ(out, listing + listing + listing);
  EXPECT_EQ(screeninspect::openmenu(), nullptr);
}

TEST_F(ScreenLibraryTest, OpenMenuIsSeenUntilChosen) {
  OpenMenu(testmenu, 0, 60, 190, onchoice);
  EXPECT_EQ(screeninspect::openmenu(), testmenu);
  EXPECT_EQ(screeninspect::openmenux(), 60);
  EXPECT_EQ(screeninspect::openmenuy(), 190);
}

TEST_F(ScreenLibraryTest, MessagePrintsTitleAndTextAsData) {
  testing::internal::CaptureStdout();
  Message(1, "Help%s", "line %n one\nline two", 5000);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "message: Help%s\nline %n one\nline two\n\n");
}

// The PNG holds the displayed image, not what was drawn since the last update.
TEST_F(ScreenLibraryTest, PngLineWritesTheDisplayedImage) {
  FillArea(100, 200, 50, 20, 0);
  PartialUpdateBW(0, 0, 600, 800);
  FillArea(300, 300, 10, 10, 0x0000FF);
  std::string png = dir.file("screen one.png");
  // The blanks around the path are dropped, but the one inside "screen one.png" belongs to the
  // name.
  runlines("png   " + png + "  \n");
  pngcheck::PngPixels pixels =
      pngcheck::readpixels(png, {{100, 200}, {149, 219}, {150, 219}, {99, 210}, {305, 305}});
  ASSERT_TRUE(pixels.ok) << "the PNG reader failed on " << png;
  EXPECT_EQ(pixels.width, 600);
  EXPECT_EQ(pixels.height, 800);
  EXPECT_EQ(pixels.colors, (std::vector<int>{0, 0, white, white, white}));
}

TEST_F(ScreenLibraryTest, PngThatCannotBeWrittenIsReported) {
  testing::internal::CaptureStderr();
  runlines("png " + dir.file("no/such/dir.png") + "\n");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("cannot write"), std::string::npos);
}

// The names in a directory, without "." and "..", sorted.
std::vector<std::string> listing(const std::string &dir) {
  std::vector<std::string> names;
  DIR *d = opendir(dir.c_str());
  if (d == nullptr) return names;
  while (struct dirent *e = readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// Limits the size of the files this process writes, as a full disk would,
// with the signal of a write past it ignored; both restored when it goes.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old);
    oldsignal = signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = old;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldsignal);
  }
  FileSizeLimit(const FileSizeLimit &) = delete;
  FileSizeLimit &operator=(const FileSizeLimit &) = delete;

 private:
  struct rlimit old;
  void (*oldsignal)(int);
};

// A write that fails half-way (the disk full) keeps the old screenshot byte for
// byte and leaves nothing beside it.
TEST_F(ScreenLibraryTest, PngThatFailsHalfWayKeepsTheOldFile) {
  FillArea(100, 100, 300, 300, 0x336699);
  PartialUpdateBW(0, 0, 600, 800);
  std::string scratch = dir.file("scratch.png");
  ASSERT_EQ(screeninspect::writedisplaypng(scratch.c_str()), 0);
  const size_t size = readfile(scratch).size();
  ASSERT_GT(size, 400u);
  ASSERT_EQ(unlink(scratch.c_str()), 0);

  const std::string png = dir.file("shot.png");
  const std::string old = "the previous screenshot\n";
  ASSERT_TRUE(writefile(png, old));
  testing::internal::CaptureStderr();
  {
    // Room for the captured message, not for the image.
    FileSizeLimit full(size / 2);
    runlines("png " + png + "\n");
  }
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("events: cannot write " + png + "\n"), std::string::npos) << err;
  EXPECT_EQ(readfile(png), old);
  EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"events", "shot.png"}));
}

// A node of the device that refuses every write (ENOSPC), made for the test
// beside the others; a link to /dev/full itself when nodes cannot be made
// here. Empty when there is no /dev/full.
std::string fulldevice(const TempDir &dir) {
  struct stat st;
  if (stat("/dev/full", &st) != 0 || !S_ISCHR(st.st_mode)) return "";
  std::string node = dir.file("full");
  if (mknod(node.c_str(), S_IFCHR | 0666, st.st_rdev) == 0) return node;
  if (symlink("/dev/full", node.c_str()) == 0) return node;
  return "";
}

// The device node, and a link to it, stay what they were after a refused
// write, and the failure is reported.
TEST_F(ScreenLibraryTest, PngToADeviceThatRefusesWritesKeepsTheNode) {
  const std::string node = fulldevice(dir);
  if (node.empty()) GTEST_SKIP() << "no /dev/full";
  struct stat before;
  ASSERT_EQ(stat(node.c_str(), &before), 0);
  const std::string link = dir.file("shot.png");
  ASSERT_EQ(symlink(node.c_str(), link.c_str()), 0);
  struct stat nodeitself;
  ASSERT_EQ(lstat(node.c_str(), &nodeitself), 0);
  for (const std::string &path : {node, link}) {
    SCOPED_TRACE(path);
    testing::internal::CaptureStderr();
    runlines("png " + path + "\n");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("events: cannot write " + path + "\n"), std::string::npos) << err;
    struct stat st;
    ASSERT_EQ(lstat(node.c_str(), &st), 0) << "the node is gone";
    EXPECT_EQ(st.st_mode, nodeitself.st_mode);
    ASSERT_EQ(stat(node.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(st.st_rdev, before.st_rdev);
    ASSERT_EQ(lstat(link.c_str(), &st), 0) << "the link is gone";
    EXPECT_TRUE(S_ISLNK(st.st_mode));
  }
  EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"events", "full", "shot.png"}));
}

// A link is followed: the file it points to gets the image, whether it
// existed or not (then keeping its permissions), and the link stays a link.
TEST_F(ScreenLibraryTest, PngThroughALinkWritesTheFileItPointsTo) {
  FillArea(10, 10, 5, 5, 0);
  PartialUpdateBW(0, 0, 600, 800);
  ASSERT_EQ(mkdir(dir.file("shots").c_str(), 0700), 0);
  for (bool existed : {false, true}) {
    SCOPED_TRACE(existed);
    const std::string file = dir.file("shots/screen.png");
    const std::string link = dir.file(existed ? "old-link.png" : "new-link.png");
    if (existed) {
      ASSERT_TRUE(writefile(file, "old"));
      ASSERT_EQ(chmod(file.c_str(), 0640), 0);
    }
    ASSERT_EQ(symlink("shots/screen.png", link.c_str()), 0);
    runlines("png " + link + "\n");
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    pngcheck::PngPixels pixels = pngcheck::readpixels(file, {{10, 10}, {15, 15}});
    ASSERT_TRUE(pixels.ok) << "the PNG reader failed on " << file;
    EXPECT_EQ(pixels.colors, (std::vector<int>{0, white}));
    EXPECT_EQ(listing(dir.file("shots")), std::vector<std::string>{"screen.png"});
    if (existed) {
      ASSERT_EQ(stat(file.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0640u) << "the old file's permissions";
    }
    ASSERT_EQ(unlink(link.c_str()), 0);
    ASSERT_EQ(unlink(file.c_str()), 0);
  }
}

// A pipe nobody reads would hold the event loop in the open until a reader
// came; it is refused at once. Should it wait, a reader comes after two
// seconds, so that the test ends and fails.
TEST_F(ScreenLibraryTest, PngToAPipeWithoutAReaderFailsAtOnce) {
  const std::string fifo = dir.file("pipe.png");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::atomic<bool> done{false};
  std::thread rescuer([&] {
    // Long enough that a slow machine's encoding finishes first.
    for (int i = 0; i < 1000 && !done.load(); ++i) usleep(10000);
    if (done.load()) return;
    int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) return;
    // Read until the writer has finished, so that it never writes to a pipe
    // without a reader.
    char buf[4096];
    for (;;) {
      if (read(fd, buf, sizeof(buf)) > 0) continue;
      if (done.load()) break;
      usleep(1000);
    }
    close(fd);
  });
  testing::internal::CaptureStderr();
  auto start = std::chrono::steady_clock::now();
  runlines("png " + fifo + "\n");
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  done.store(true);
  rescuer.join();
  std::string err = testing::internal::GetCapturedStderr();
  // A write that waited for the reader would have taken its time and
  // succeeded.
  EXPECT_LT(took.count(), 8.0);
  EXPECT_NE(err.find("events: cannot write " + fifo + "\n"), std::string::npos) << err;
  struct stat st;
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// A file the user may not write, or one in a directory the user may not
// write, stays as it is: renaming onto it would replace it, and writing it in
// place could leave half an image. Root may write anything, so this needs
// another user.
TEST_F(ScreenLibraryTest, PngWhereTheUserMayNotWriteKeepsTheOldFile) {
  if (geteuid() == 0) GTEST_SKIP() << "root may write where others may not";
  struct Case {
    mode_t dirmode, filemode;
  } cases[] = {{0700, 0400}, {0500, 0600}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.dirmode);
    const std::string sub = dir.file("shots"), png = sub + "/shot.png";
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    ASSERT_TRUE(writefile(png, "old"));
    ASSERT_EQ(chmod(png.c_str(), c.filemode), 0);
    ASSERT_EQ(chmod(sub.c_str(), c.dirmode), 0);
    testing::internal::CaptureStderr();
    runlines("png " + png + "\n");
    std::string err = testing::internal::GetCapturedStderr();
    std::vector<std::string> names = listing(sub);
    struct stat st;
    bool found = stat(png.c_str(), &st) == 0;
    ASSERT_EQ(chmod(sub.c_str(), 0700), 0);
    EXPECT_NE(err.find("events: cannot write " + png + "\n"), std::string::npos) << err;
    EXPECT_EQ(readfile(png), "old");
    ASSERT_TRUE(found);
    EXPECT_EQ(st.st_mode & 0777, c.filemode);
    EXPECT_EQ(names, std::vector<std::string>{"shot.png"});
    ASSERT_EQ(unlink(png.c_str()), 0);
    ASSERT_EQ(rmdir(sub.c_str()), 0);
  }
}

TEST_F(ScreenLibraryTest, WaitSleepsAtLeastItsTime) {
  struct timespec a, b;
  // The monotonic clock does not jump when the system time is set.
  clock_gettime(CLOCK_MONOTONIC, &a);
  runlines("wait 40\n");
  clock_gettime(CLOCK_MONOTONIC, &b);
  // The nanosecond part may be negative and still comes out right: from 1.990 s to 2.031 s is 1000
  // - 959 = 41 ms.
  long long ms = (b.tv_sec - a.tv_sec) * 1000LL + (b.tv_nsec - a.tv_nsec) / 1000000;
  EXPECT_GE(ms, 40);
}

TEST_F(ScreenLibraryTest, ScreenSizeCanBeSetForTests) {
  screeninspect::setscreensize(300, 200);
  EXPECT_EQ(ScreenWidth(), 300);
  EXPECT_EQ(ScreenHeight(), 200);
  // Larger than the new size, so the fill must end at 299,199.
  FillArea(0, 0, 1000, 1000, 0);
  EXPECT_EQ(screeninspect::screenpixel(299, 199), 0);
  EXPECT_EQ(screeninspect::screenpixel(300, 199), -1);
}

}  // namespace
