// A button that opens a pop-up menu of texts asked for each time it opens.
#pragma once

#include <string>
#include <vector>

#include "ScreenLibrary.h"
#include "device/PBControll.h"

class PBMenuButton : public PBControll {
 public:
  // The entries of the menu, asked for at every opening.
  typedef std::vector<std::string> (*Provider)();
  // Called with the button and the chosen entry's position in the list.
  typedef void (*MenuButtonCallback)(PBMenuButton *button, int index);

  PBMenuButton(int left, int top, int width, int height, const char *label, Provider provider,
               MenuButtonCallback onchoose);
  ~PBMenuButton() override;

  // The frame and, once smallfont is open, the label.
  void draw(int noupdate) override;
  // With the focus, key 10 opens the menu (taken); a touch inside opens it
  // and takes the focus, one outside drops it (neither is taken).
  int handle(int type, int first, int second) override;
  // Asks the provider for the entries and opens the menu below the button.
  void openmenu();

  Provider provider;
  // The entries and items of the last menu opened; the item texts point
  // into labels, so both stay until the next opening.
  std::vector<std::string> labels;
  std::vector<MenuItem> items;
};

// The button whose menu is open, null at start.
extern PBMenuButton *openmenubutton;
// The font of the button labels; null until the keyboard screen opens its fonts.
extern ScreenFont *smallfont;

// The menu handler given to OpenMenu: passes the index to the callback of
// openmenubutton.
void menuhandler(int index);
