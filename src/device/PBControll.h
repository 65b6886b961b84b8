// Base of the screen widgets: a rectangle that draws itself and decides whether it takes an event.
#pragma once

#include <string>

// Widgets are used only on the main thread, inside the screen library's event
// handler. Each draws into the screen image and pushes its own rectangle to
// the display; handle() gets the events as the library delivers them.
class PBControll {
 public:
  // The callback's arguments depend on the kind of widget; each kind stores
  // its own signature here and calls it back through that.
  typedef void (*Callback)();

  PBControll(int left, int top, int width, int height, const char *label);
  virtual ~PBControll() = default;
  PBControll(const PBControll &) = delete;
  PBControll &operator=(const PBControll &) = delete;

  // Draws into the screen image; noupdate 0 also shows the rectangle.
  virtual void draw(int noupdate) = 0;
  // Offers one event (type, first and second value); nonzero: taken.
  virtual int handle(int type, int first, int second) = 0;

  int x, y, w, h;  // screen pixels
  bool selected;   // has the focus
  std::string text;
  PBControll *parent;  // the group holding it, or null
  Callback callback;   // may be null

 protected:
  // White ground, the focus mark when selected, the inner outline.
  void drawframe();
  // Shows the rectangle when noupdate is 0.
  void update(int noupdate);
};
