// The device's one screen: a touch piano keyboard, the volume slider and the bank and instrument
// menus.
#pragma once

#include <string>
#include <vector>

#include "ScreenLibrary.h"

class Master;
class PBMenuButton;
class PBSlider;

// Chord modes, the values of KeyboardUI::accordmode: the keys that sound with
// the touched one.
constexpr int CHORD_ALONE = 0;  // none
constexpr int CHORD_FIFTH = 1;  // the key 7 above
constexpr int CHORD_MAJOR = 2;  // the keys 4 and 7 above
constexpr int CHORD_MINOR = 3;  // the keys 3 and 7 above

// One key of the keyboard and its rectangle in screen pixels.
struct PianoKey {
  int note;  // MIDI note
  bool pressed;
  int x, y, w, h;
  bool black;
};

// Created by the program entry with the engine and held by the global `ui`;
// master_main_handler, which the screen library's event loop calls on the
// main thread, drives it. The keys and the three widgets are built at the
// first init event. Touches play notes on channel 0 under the engine lock;
// the volume, the bank scan and switch and the PAD rendering after an
// instrument load run without it.
class KeyboardUI {
 public:
  explicit KeyboardUI(Master *engine);
  // Deletes the widgets made at init and clears the file-level pointers.
  ~KeyboardUI();
  KeyboardUI(const KeyboardUI &) = delete;
  KeyboardUI &operator=(const KeyboardUI &) = delete;

  // The 48 keys across the screen width (the fourth octave lies past the
  // right edge and only takes chord notes), then a scan of the bank roots.
  void buildkeyboard();
  // The key band into the screen image; shows the band.
  void drawkeyboard();
  // Plays the key under the point, with its chord, when a key is hit.
  void presskey(int x, int y);
  // Ends every held note, chord notes included.
  void releasekeys();

  Master *master;
  int velocity;    // of every touched note
  int accordmode;  // one of the CHORD_ modes
  std::vector<PianoKey> keys;
};

// The wake-lock files written with "1" at init and at exit; a missing file
// is skipped without a word. Default "/sys/power/wake_lock" and
// "/sys/power/wake_unlock"; the texts are not copied.
extern const char *wakelockfile;
extern const char *wakeunlockfile;
void setwakelockfiles(const char *lock, const char *unlock);

extern KeyboardUI *currentui;  // set by the KeyboardUI constructor
extern PBSlider *volumeslider;
extern PBMenuButton *bankbutton;
extern PBMenuButton *instrumentbutton;
extern ScreenFont *bigfont;  // the pressed note's number
// Header "Menu", then "About" 109, "Help" 110, "Exit" 111.
extern const MenuItem mainmenu[];

// Widget callbacks, menu handlers and menu providers.
void onvolume(PBSlider *slider, int value);
void onmainmenu(int index);
void onbankselect(PBMenuButton *button, int index);
void oninstrumentselect(PBMenuButton *button, int index);
// "0\t" for entry 0, then "N\tname" for every named entry, so a text's
// position is its entry number.
std::vector<std::string> listbanks();
// The numbered names of the loaded bank's instruments, in slot order.
std::vector<std::string> listinstruments();

// The event handler given to InkViewMain. Events before the first init are
// ignored.
int master_main_handler(int type, int first, int second);
