// Our stand-in for the reader's screen library: screen image, drawing, fonts, menus, event loop.
#include "ScreenLibrary.h"

#include <errno.h>
#include <time.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ScreenFont.h"
#include "ScreenImage.h"
#include "ScreenInspect.h"

namespace {

// Turns a text script of events into calls on one handler and keeps the screen those handlers draw
// on. InkViewMain reads a line at a time and passes it to runline, which calls the handler, picks
// from the open menu, sleeps, saves a picture or asks the loop to end. Drawing calls change the
// screen image, and PartialUpdateBW copies a rectangle of it to the display image, which the png
// event saves. All of them share the one LibraryState behind state(), which the screeninspect
// functions read and replace.
const int defaultwidth = 600;   // the reader's portrait screen
const int defaultheight = 800;  //
const char *const eventfilevariable = "TESS_EVENT_FILE";

// Everything the library keeps; used only from the thread in the event loop.
struct LibraryState {
  // Held by pointer because a ScreenImage can't be copied or resized: setscreensize swaps in new
  // ones, always both at the same size.
  std::unique_ptr<ScreenImage> screen{new ScreenImage(defaultwidth, defaultheight)};
  std::unique_ptr<ScreenImage> display{new ScreenImage(defaultwidth, defaultheight)};
  ScreenFont *font = nullptr;
  int fontcolor = UICOLOR_BLACK;
  int orientation = 0;
  const MenuItem *menu = nullptr;  // the open menu, null when none is
  MenuHandler menuhandler = nullptr;
  int menux = 0, menuy = 0;
  bool closing = false;  // CloseApp or quit: the loop ends after this event
};

LibraryState &state() {
  static LibraryState s;
  return s;
}

// A decimal int filling the whole word.
bool readint(const std::string &word, int &value) {
  if (word.empty()) return false;
  errno = 0;
  char *end = nullptr;
  long v = std::strtol(word.c_str(), &end, 10);
  // strtol reports values beyond long through errno; the INT range test catches those that fit a
  // 64-bit long but not an int, such as 3000000000. A tail as in "12x" leaves end short of the
  // terminator.
  if (errno != 0 || *end != '\0' || v < INT_MIN || v > INT_MAX) return false;
  value = static_cast<int>(v);
  return true;
}

bool isblankchar(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// "down 10 20\n" gives "down", "10", "20". No word is ever empty, so runline may look at
// words[0][0] once the list has an element.
std::vector<std::string> splitwords(const std::string &line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && isblankchar(line[i])) ++i;
    size_t start = i;
    while (i < line.size() && !isblankchar(line[i])) ++i;
    // At trailing blanks i equals start, and no empty word is added.
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

// The line after its first word, without the blanks around it.
std::string restofline(const std::string &line) {
  // Unlike splitwords this keeps inner blanks, so "png my shot.png\n" yields the file name "my
  // shot.png".
  size_t i = 0;
  while (i < line.size() && isblankchar(line[i])) ++i;
  while (i < line.size() && !isblankchar(line[i])) ++i;
  while (i < line.size() && isblankchar(line[i])) ++i;
  size_t end = line.size();
  while (end > i && isblankchar(line[end - 1])) --end;
  return line.substr(i, end - i);
}

void sleepms(int ms) {
  struct timespec t;
  t.tv_sec = ms / 1000;
  // 1500 ms becomes 1 s and 500000000 ns; nanosleep refuses a nanosecond part of a full second or
  // more.
  t.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  // A signal cuts the sleep short and leaves the remaining time in t, so the next round sleeps
  // just the rest.
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

void deliver(EventHandler handler, int type, int first, int second) {
  if (handler != nullptr) handler(type, first, second);
}

void choosemenu(int index) {
  LibraryState &s = state();
  if (s.menu == nullptr) {
    std::fprintf(stderr, "events: no menu is open\n");
    return;
  }
  // Kept in a local because the fields are cleared before the call; clearing them afterwards would
  // wipe out a menu the handler had just opened.
  MenuHandler h = s.menuhandler;
  // Closed first: the handler may open the next menu.
  s.menu = nullptr;
  s.menuhandler = nullptr;
  if (h != nullptr) h(index);
}

// One event line; false when it is not understood.
bool runline(EventHandler handler, const std::string &line) {
  std::vector<std::string> words = splitwords(line);
  if (words.empty() || words[0][0] == '#') return true;
  const std::string &what = words[0];
  int a = 0, b = 0;
  // The word count and the numbers are part of each condition, so "down 5" or "key x" falls
  // through to the last branch and is reported.
  if ((what == "down" || what == "up") && words.size() == 3 && readint(words[1], a) &&
      readint(words[2], b)) {
    deliver(handler, what == "down" ? UIEVENT_POINTERDOWN : UIEVENT_POINTERUP, a, b);
  } else if ((what == "key" || what == "repeat") && words.size() == 2 && readint(words[1], a)) {
    deliver(handler, what == "key" ? UIEVENT_KEYPRESS : UIEVENT_KEYREPEAT, a, 0);
  } else if (what == "menu" && words.size() == 2 && readint(words[1], a)) {
    choosemenu(a);
  } else if (what == "wait" && words.size() == 2 && readint(words[1], a) && a >= 0) {
    sleepms(a);
  } else if (what == "png" && words.size() >= 2) {
    std::string path = restofline(line);
    // A failed write gets its own message, and the line still counts as understood.
    if (state().display->writepng(path.c_str()) != 0)
      std::fprintf(stderr, "events: cannot write %s\n", path.c_str());
  } else if (what == "quit" && words.size() == 1) {
    state().closing = true;
  } else {
    return false;
  }
  return true;
}

// One side of an outline, of size 1..INT_MAX. Its corner may lie past the int
// range, and is then off any screen; the image clips the rest in 64 bits.
void fillside(long long x, long long y, long long w, long long h, int color) {
  // Only the upper bound needs a test: outline starts from int corners and never moves them left
  // or up.
  if (x > INT_MAX || y > INT_MAX) return;
  state().screen->fill(static_cast<int>(x), static_cast<int>(y), static_cast<int>(w),
                       static_cast<int>(h), color);
}

// One-pixel outline, in 64 bits: x + w - 1 may pass the int range.
void outline(long long x, long long y, long long w, long long h, int color) {
  // Also stops the inner outline of DrawSelection when the rectangle is at most 2 pixels wide or
  // high.
  if (w <= 0 || h <= 0) return;
  fillside(x, y, w, 1, color);
  fillside(x, y + h - 1, w, 1, color);
  fillside(x, y, 1, h, color);
  // With x = 10 and w = 5 the right side is column 14. Corners are painted twice in the same
  // colour.
  fillside(x + w - 1, y, 1, h, color);
}

}  // namespace

extern "C" {

void InkViewMain(EventHandler handler) {
  LibraryState &s = state();
  // Cleared so that a second run isn't ended by the CloseApp of an earlier one.
  s.closing = false;
  FILE *in = stdin;
  const char *path = std::getenv(eventfilevariable);
  if (path != nullptr && *path != '\0') {
    in = std::fopen(path, "r");
    // With no input the loop is skipped, but the handler still gets init, show and exit.
    if (in == nullptr) std::fprintf(stderr, "events: cannot open %s\n", path);
  }
  deliver(handler, UIEVENT_INIT, 0, 0);
  // The handler may already have called CloseApp during init.
  if (!s.closing) deliver(handler, UIEVENT_SHOW, 0, 0);
  char *buf = nullptr;
  size_t size = 0;
  long number = 0;
  while (!s.closing && in != nullptr) {
    ssize_t n = getline(&buf, &size, in);
    if (n < 0) break;
    ++number;
    std::string line(buf, static_cast<size_t>(n));
    if (!runline(handler, line)) {
      while (!line.empty() && isblankchar(line.back())) line.pop_back();
      std::fprintf(stderr, "events: line %ld not understood: %s\n", number, line.c_str());
    }
  }
  // getline allocates and grows this one buffer across all lines; it is null if no line was read.
  std::free(buf);
  if (in != nullptr && in != stdin) std::fclose(in);
  // A menu still open is dropped without calling its handler, before the exit event goes out.
  s.menu = nullptr;
  s.menuhandler = nullptr;
  deliver(handler, UIEVENT_EXIT, 0, 0);
}

void CloseApp(void) {
  state().closing = true;
}

void ClearScreen(void) {
  ScreenImage &screen = *state().screen;
  screen.fill(0, 0, screen.width(), screen.height(), UICOLOR_WHITE);
}

void FillArea(int x, int y, int w, int h, int color) {
  state().screen->fill(x, y, w, h, color);
}

void DrawRect(int x, int y, int w, int h, int color) {
  outline(x, y, w, h, color);
}

void DrawSelection(int x, int y, int w, int h, int color) {
  outline(x, y, w, h, color);
  // One pixel further in on every side, hence 2 less in width and height; widened first, as x + 1
  // may pass the int range.
  outline(static_cast<long long>(x) + 1, static_cast<long long>(y) + 1,
          static_cast<long long>(w) - 2, static_cast<long long>(h) - 2, color);
}

ScreenFont *OpenFont(const char *name, int size, int antialias) {
  ScreenFont *font = ScreenFont::open(name, size, antialias);
  if (font == nullptr)
    std::fprintf(stderr, "screen: cannot open the font %s at size %d\n",
                 name != nullptr ? name : "", size);
  return font;
}

void SetFont(ScreenFont *font, int color) {
  state().font = font;
  state().fontcolor = color;
}

void DrawString(int x, int y, const char *text) {
  LibraryState &s = state();
  if (s.font != nullptr) s.font->draw(*s.screen, x, y, text, s.fontcolor);
}

void SetOrientation(int orientation) {
  state().orientation = orientation;
}

int ScreenWidth(void) {
  return state().screen->width();
}

int ScreenHeight(void) {
  return state().screen->height();
}

void PartialUpdateBW(int x, int y, int w, int h) {
  state().display->copyfrom(*state().screen, x, y, w, h);
}

void Message(int, const char *title, const char *text, int) {
  std::printf("message: %s\n%s\n\n", title != nullptr ? title : "", text != nullptr ? text : "");
  std::fflush(stdout);
}

void OpenMenu(const MenuItem *items, int, int x, int y, MenuHandler handler) {
  LibraryState &s = state();
  // Keeps the caller's pointer, not a copy. A menu already open is replaced without a call to its
  // handler.
  s.menu = items;
  s.menuhandler = handler;
  s.menux = x;
  s.menuy = y;
  std::printf("menu at %d,%d:\n", x, y);
  for (const MenuItem *item = items; item != nullptr && item->type != UIMENU_END; ++item) {
    const char *text = item->text != nullptr ? item->text : "";
    if (item->type == UIMENU_HEADER)
      std::printf("  [%s]\n", text);
    else if (item->type == UIMENU_ITEM)
      std::printf("  %d %s\n", item->index, text);
  }
  std::fflush(stdout);
}

}  // extern "C"

namespace screeninspect {

void setscreensize(int width, int height) {
  state().screen.reset(new ScreenImage(width, height));
  state().display.reset(new ScreenImage(width, height));
}

void reset() {
  // Assigns into the same object, so references from state() stay valid while the old images are
  // freed. Fonts belong to ScreenFont's own registry and stay open.
  state() = LibraryState();
}

int screenpixel(int x, int y) {
  return state().screen->pixel(x, y);
}

int displaypixel(int x, int y) {
  return state().display->pixel(x, y);
}

int writedisplaypng(const char *path) {
  return state().display->writepng(path);
}

const MenuItem *openmenu() {
  return state().menu;
}

int openmenux() {
  // Choosing an item leaves the position as it was, so it means something only while openmenu() is
  // not null.
  return state().menux;
}

int openmenuy() {
  return state().menuy;
}

int orientation() {
  return state().orientation;
}

}  // namespace screeninspect
