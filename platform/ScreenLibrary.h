// Our stand-in for the reader's screen library: screen image, drawing, fonts, menus, event loop.
//
// The calls, event numbers, key codes and the menu item record are those the
// device code relies on; a port to the reader puts a thin shim with this
// header's name over the real library. This stand-in keeps a screen image
// (600 x 800 white pixels at start, the reader's portrait screen) that every
// drawing call writes to, clipped to the screen, and a displayed image that
// only PartialUpdateBW changes, by copying a rectangle of the screen image.
// Text is drawn with FreeType from the system's TrueType files.
//
// InkViewMain delivers init (21) and show (23), then one event for each line
// read from standard input, or from the file that the environment variable
// TESS_EVENT_FILE names. Words are separated by blanks; empty lines and lines
// starting with '#' are skipped; a line not understood is reported on
// standard error and skipped.
//   down X Y      pointer down at (X, Y)            event 30
//   up X Y        pointer up at (X, Y)              event 29
//   key CODE      key press                         event 25
//   repeat CODE   key repeat                        event 28
//   menu INDEX    chooses INDEX in the open menu: the menu closes and its
//                 handler gets INDEX, which is not checked against the items
//                 (-1 dismisses it without a choice); ignored with no menu
//                 open. Other events leave an open menu open.
//   wait MS       sleeps MS milliseconds; the other threads go on
//   png FILE      writes the displayed image to FILE (the rest of the line) as PNG
//   quit          ends the loop
// The end of the input, quit or a CloseApp call made while handling an event
// delivers the exit event (22), and InkViewMain returns.
//
// Message and OpenMenu print their texts on standard output, so that a
// person at a terminal sees what the screen would show:
//   message: TITLE            then the text and an empty line
//   menu at X,Y:              then one line per item, "  INDEX TEXT" for a
//                             selectable item and "  [TEXT]" for a header
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Event types given to the event handler.
enum {
  UIEVENT_INIT = 21,         // once, before anything else
  UIEVENT_EXIT = 22,         // once, as the loop ends
  UIEVENT_SHOW = 23,         // redraw everything
  UIEVENT_KEYPRESS = 25,     // first value: key code
  UIEVENT_KEYREPEAT = 28,    // first value: key code
  UIEVENT_POINTERUP = 29,    // x, y
  UIEVENT_POINTERDOWN = 30,  // x, y
};

// Key codes.
enum {
  UIKEY_CONFIRM = 10,
  UIKEY_UP = 17,
  UIKEY_DOWN = 18,
  UIKEY_LEFT = 19,
  UIKEY_RIGHT = 20,
  UIKEY_MENU = 23,
  UIKEY_PREVIOUS = 24,  // focus keys of a widget group
  UIKEY_NEXT = 25,
  UIKEY_BACK = 27,
};

// Colours are 0xRRGGBB.
enum { UICOLOR_BLACK = 0x000000, UICOLOR_WHITE = 0xFFFFFF };

// Menu item types.
enum { UIMENU_END = 0, UIMENU_HEADER = 1, UIMENU_ITEM = 2 };

// One element of a menu array; an element of type UIMENU_END ends it.
typedef struct MenuItem {
  int16_t type;
  int16_t index;  // given to the menu handler when the item is chosen
  const char *text;
  struct MenuItem *submenu;  // always null here
} MenuItem;

// A font at one pixel size; owned by the library, valid until the process ends.
typedef struct ScreenFont ScreenFont;

// Takes (event type, first value, second value); nonzero when it took the event.
typedef int (*EventHandler)(int type, int first, int second);
// Takes the chosen item's index.
typedef void (*MenuHandler)(int index);

// Runs the event loop on the calling thread until it ends (above).
void InkViewMain(EventHandler handler);
// Ends the loop after the event being handled.
void CloseApp(void);

void ClearScreen(void);
void FillArea(int x, int y, int w, int h, int color);
// One-pixel outline of the rectangle.
void DrawRect(int x, int y, int w, int h, int color);
// Focus mark: a two-pixel outline along the rectangle's edge.
void DrawSelection(int x, int y, int w, int h, int color);

// name: a font family such as "LiberationSans" (its regular face); size in
// pixels; antialias nonzero for grey edges. Null when the font cannot be read.
ScreenFont *OpenFont(const char *name, int size, int antialias);
// Current font (null: text is not drawn) and text colour.
void SetFont(ScreenFont *font, int color);
// Draws one line of UTF-8 text with its top left corner at (x, y).
void DrawString(int x, int y, const char *text);

// Recorded only: the screen keeps its size.
void SetOrientation(int orientation);
int ScreenWidth(void);
int ScreenHeight(void);
// Copies the rectangle of the screen image to the display.
void PartialUpdateBW(int x, int y, int w, int h);

// Shows a message box; here the title and text go to standard output.
void Message(int icon, const char *title, const char *text, int timeout);
// Opens a pop-up menu with its top left at (x, y); the array must stay valid
// until an item is chosen or another menu opens. selected is not used.
void OpenMenu(const MenuItem *items, int selected, int x, int y, MenuHandler handler);

#ifdef __cplusplus
}
#endif
