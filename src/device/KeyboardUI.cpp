// The device's one screen: a touch piano keyboard, the volume slider and the bank and instrument
// menus.
#include "device/KeyboardUI.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>

#include "device/PBMenuButton.h"
#include "device/PBSlider.h"
#include "engine/Bank.h"
#include "engine/Master.h"
#include "engine/Part.h"

// Turns screen-library events into notes, volume changes and instrument loads on the engine.
// Events enter through master_main_handler: init builds the keys and widgets once, and later
// events go to the keyboard, the slider and the buttons. The menu and widget callbacks receive no
// KeyboardUI, so they reach the engine through currentui. A touch marks keys as pressed and starts
// their notes; lifting the pointer ends whatever is marked. The instrument menu hands back a list
// position, which has to be translated into a bank slot before loading.
const char *wakelockfile = "/sys/power/wake_lock";
const char *wakeunlockfile = "/sys/power/wake_unlock";

KeyboardUI *currentui = nullptr;
PBSlider *volumeslider = nullptr;
PBMenuButton *bankbutton = nullptr;
PBMenuButton *instrumentbutton = nullptr;
ScreenFont *bigfont = nullptr;

namespace {

const char abouttext[] =
    "Tessarovine 0.0.1\n"
    "by the Tessarovine developers, 2026\n"
    "https://tessarovine.invalid/\n"
    "This program is free software; you may\n"
    "redistribute it under the GNU GPL version 2 or later.";
const char helptext[] =
    "Velmarin\nUse stylus to pitch note\nUpDownLeftRight - change accord mode, Back - menu";

const int MENU_ABOUT = 109;
const int MENU_HELP = 110;
const int MENU_EXIT = 111;
const int MESSAGE_ICON = 1;
const int MESSAGE_TIMEOUT = 5000;  // ms
const int MENU_LEFT = 20, MENU_TOP = 20;

const int KEYS_PER_OCTAVE = 12;
const int OCTAVES = 4;           // the fourth only takes chord notes
const int PLAYABLE_OCTAVES = 3;  // across the screen width
const int LOWEST_NOTE = 48;
const int KEYS_TOP = 20;
const int KEYS_HEIGHT = 100;
const int KEYS_SHOWN_HEIGHT = 130;  // the band shown after drawing the keys
const int NOTE_LABEL_X = 220, NOTE_LABEL_Y = 220;
const int CHANNEL = 0;

const int BIG_FONT_SIZE = 24, SMALL_FONT_SIZE = 14;
const char fontname[] = "LiberationSans";

const int NUM_INSTRUMENTS = BANK_SIZE;

// Writes "1" into a wake-lock file; a missing or unwritable one is skipped.
void writewakelock(const char *path) {
  if (path == nullptr) return;
  // Without O_CREAT, so a missing file is not created.
  int fd = open(path, O_WRONLY);
  if (fd < 0) return;
  ssize_t written = write(fd, "1", 1);
  (void)written;  // nothing to do about a refused write
  close(fd);
}

bool isblack(int i) {
  return i == 1 || i == 3 || i == 6 || i == 8 || i == 10;
}

void openmainmenu() {
  OpenMenu(mainmenu, 0, MENU_LEFT, MENU_TOP, onmainmenu);
}

// The index-th non-empty slot of the loaded bank counting from 0, or -1.
int listedslot(Bank &bank, int index) {
  if (index < 0) return -1;
  for (int slot = 0; slot < NUM_INSTRUMENTS; ++slot) {
    if (bank.isslotempty(slot)) continue;
    // Counts index down over the filled slots only. With slots 0, 3 and 5 filled, index 1 passes
    // slot 0 and returns 3. The slots skipped here must be the ones listinstruments skips, or the
    // menu would load a neighbour of the chosen instrument.
    if (index-- == 0) return slot;
  }
  return -1;
}

void init(KeyboardUI &ui) {
  writewakelock(wakelockfile);
  // Comes before buildkeyboard, which lays the keys out from ScreenWidth().
  SetOrientation(1);
  bigfont = OpenFont(fontname, BIG_FONT_SIZE, 1);
  smallfont = OpenFont(fontname, SMALL_FONT_SIZE, 1);
  // Built once: a later init keeps the keys and widgets it made.
  if (volumeslider != nullptr) return;
  ui.buildkeyboard();
  // Once this pointer is set, master_main_handler lets the other events through and a repeated
  // init stops early. The slider starts from the engine's current volume.
  volumeslider = new PBSlider(10, 150, 40, 150, 0, 127, ui.master->volume.load(), onvolume);
  bankbutton = new PBMenuButton(60, 150, 150, 40, "Select Bank", listbanks, onbankselect);
  instrumentbutton =
      new PBMenuButton(230, 150, 150, 40, "Select Instr.", listinstruments, oninstrumentselect);
}

void show(KeyboardUI &ui) {
  ClearScreen();
  ui.drawkeyboard();
  volumeslider->draw(1);
  bankbutton->draw(1);
  instrumentbutton->draw(1);
  // Covers the whole screen; drawkeyboard has shown no more than the key band.
  PartialUpdateBW(0, 0, ScreenWidth(), ScreenHeight());
}

int keypress(KeyboardUI &ui, int key, int second) {
  // With the focus the slider takes the up and down keys.
  if (volumeslider->handle(UIEVENT_KEYPRESS, key, second) != 0) return 1;
  switch (key) {
    // The arrow keys only store the mode. presskey reads it at the next touch, so notes already
    // sounding are unaffected.
    case UIKEY_UP:
      ui.accordmode = CHORD_ALONE;
      return 0;
    case UIKEY_DOWN:
      ui.accordmode = CHORD_FIFTH;
      return 0;
    case UIKEY_LEFT:
      ui.accordmode = CHORD_MINOR;
      return 0;
    case UIKEY_RIGHT:
      ui.accordmode = CHORD_MAJOR;
      return 0;
    case UIKEY_MENU:
    case UIKEY_BACK:
      openmainmenu();
      return 1;
    default:
      return 0;
  }
}

}  // namespace

// The item numbers are what onmainmenu switches on. OpenMenu is given no length, so the UIMENU_END
// entry has to stay last.
const MenuItem mainmenu[] = {
    {UIMENU_HEADER, 0, "Menu", nullptr},       {UIMENU_ITEM, MENU_ABOUT, "About", nullptr},
    {UIMENU_ITEM, MENU_HELP, "Help", nullptr}, {UIMENU_ITEM, MENU_EXIT, "Exit", nullptr},
    {UIMENU_END, 0, nullptr, nullptr},
};

// Both strings must stay valid as long as events arrive: the lock path is read at every init
// event, the unlock path at the exit event. Passing null turns that write off.
void setwakelockfiles(const char *lock, const char *unlock) {
  wakelockfile = lock;
  wakeunlockfile = unlock;
}

// Makes no screen calls; keys stays empty until the init event, and presskey ignores touches while
// it is.
KeyboardUI::KeyboardUI(Master *engine) : master(engine), velocity(127), accordmode(CHORD_ALONE) {
  currentui = this;
}

// With volumeslider back at null, an init event for another KeyboardUI builds a new set of
// widgets.
KeyboardUI::~KeyboardUI() {
  delete volumeslider;
  delete bankbutton;
  delete instrumentbutton;
  volumeslider = nullptr;
  bankbutton = nullptr;
  instrumentbutton = nullptr;
  bigfont = nullptr;
  smallfont = nullptr;
  // Another KeyboardUI may have registered itself since; its registration is kept.
  if (currentui == this) currentui = nullptr;
}

void KeyboardUI::buildkeyboard() {
  const int width = ScreenWidth();
  // Divided in double and truncated.
  const int ow = static_cast<int>(width / 3.0);
  const int kw = static_cast<int>(ow / 12.0);
  keys.clear();
  // The order matters: presskey computes a key's index as 12 * octave + i and adds chord intervals
  // to that index, so neighbours in the vector must be one semitone apart. Notes run from 48 to
  // 95.
  for (int o = 0; o < OCTAVES; ++o)
    for (int i = 0; i < KEYS_PER_OCTAVE; ++i)
      keys.push_back({LOWEST_NOTE + KEYS_PER_OCTAVE * o + i, false, o * ow + i * kw, KEYS_TOP, kw,
                      KEYS_HEIGHT, isblack(i)});
  master->bank.rescanbanks();
}

void KeyboardUI::drawkeyboard() {
  const int width = ScreenWidth();
  // Wipes the previous picture, so a key drawn as filled last time does not stay filled after its
  // release.
  FillArea(0, KEYS_TOP, width, KEYS_HEIGHT, UICOLOR_WHITE);
  for (const PianoKey &k : keys) {
    // Black keys at rest and held white keys are filled.
    if (k.black != k.pressed)
      FillArea(k.x, KEYS_TOP, k.w, KEYS_HEIGHT, UICOLOR_BLACK);
    else
      DrawRect(k.x, k.y, k.w, k.h, UICOLOR_BLACK);
    if (k.pressed) {
      SetFont(bigfont, UICOLOR_BLACK);
      DrawString(NOTE_LABEL_X, NOTE_LABEL_Y, std::to_string(k.note).c_str());
    }
  }
  PartialUpdateBW(0, 0, width, KEYS_SHOWN_HEIGHT);
}

void KeyboardUI::presskey(int x, int y) {
  if (keys.empty()) return;
  const PianoKey &first = keys.front();
  // The first key stands for all, since buildkeyboard gives every key the same top and height.
  if (y < first.y || y > first.y + first.h) return;
  const int width = ScreenWidth();
  // Equals the key width kw of buildkeyboard, so touch columns match the drawn keys: for a width
  // of 600, 600 / 36 = 16 and 200 / 12 = 16.
  const int d = width / 36;
  const int ow = width / 3;
  int hit = -1;
  // Both edges of a column are excluded. At width 600 key 1 takes x from 17 to 31, and the strip
  // from 192 to 200, left over by the rounding between two octaves, hits nothing.
  for (int o = 0; o < PLAYABLE_OCTAVES && hit < 0; ++o)
    for (int i = 0; i < KEYS_PER_OCTAVE; ++i)
      if (o * ow + i * d < x && x < o * ow + (i + 1) * d) {
        hit = KEYS_PER_OCTAVE * o + i;
        break;
      }
  if (hit < 0) return;

  // Holds indexes into keys, with -1 for an unused place. A major chord on index 0 becomes 0, 4
  // and 7, which are notes 48, 52 and 55. The highest playable index, 35, reaches 42 at most,
  // inside the 48 keys.
  int chord[3] = {hit, -1, -1};
  switch (accordmode) {
    case CHORD_FIFTH:
      chord[1] = hit + 7;
      break;
    case CHORD_MAJOR:
      chord[1] = hit + 4;
      chord[2] = hit + 7;
      break;
    case CHORD_MINOR:
      chord[1] = hit + 3;
      chord[2] = hit + 7;
      break;
    default:
      break;
  }
  // One lock spans the whole chord, so no other holder of the engine lock gets in between its
  // notes.
  pthread_mutex_lock(&master->mutex);
  for (int k : chord) {
    if (k < 0 || k >= static_cast<int>(keys.size())) continue;
    // releasekeys finds the notes to end by this flag.
    keys[k].pressed = true;
    master->NoteOn(CHANNEL, static_cast<unsigned char>(keys[k].note),
                   static_cast<unsigned char>(velocity));
  }
  pthread_mutex_unlock(&master->mutex);
}

// Goes by the pressed flags and not by accordmode, so a chord ends completely even if the mode
// changed while it was held.
void KeyboardUI::releasekeys() {
  for (PianoKey &k : keys) {
    if (!k.pressed) continue;
    k.pressed = false;
    pthread_mutex_lock(&master->mutex);
    master->NoteOff(CHANNEL, static_cast<unsigned char>(k.note));
    pthread_mutex_unlock(&master->mutex);
  }
}

void onvolume(PBSlider *, int value) {
  if (currentui == nullptr) return;
  currentui->master->setvolume(static_cast<unsigned char>(value));
}

void onmainmenu(int index) {
  switch (index) {
    case MENU_ABOUT:
      Message(MESSAGE_ICON, "About", abouttext, MESSAGE_TIMEOUT);
      break;
    case MENU_HELP:
      Message(MESSAGE_ICON, "Help", helptext, MESSAGE_TIMEOUT);
      break;
    case MENU_EXIT:
      CloseApp();
      break;
    default:
      break;
  }
}

std::vector<std::string> listbanks() {
  std::vector<std::string> texts;
  if (currentui == nullptr) return texts;
  Bank &bank = currentui->master->bank;
  bank.rescanbanks();
  // Added without a name check, because onbankselect takes index 0 as entry 0.
  texts.push_back("0\t");
  for (int i = 1; i < MAX_NUM_BANKS; ++i)
    if (bank.entries[i].name != nullptr)
      texts.push_back(std::to_string(i) + "\t" + bank.entries[i].name);
  return texts;
}

// Uses index directly as the entry number. This only changes the loaded bank; an instrument goes
// into part 0 later, through oninstrumentselect.
void onbankselect(PBMenuButton *button, int index) {
  if (currentui == nullptr || index < 0 || index >= MAX_NUM_BANKS) return;
  Bank &bank = currentui->master->bank;
  const BankDirEntry &entry = bank.entries[index];
  // Entry 0 is always listed, a later one only with a name.
  if (index > 0 && entry.name == nullptr) return;
  std::printf("set bank:%d %s\n", index, entry.directory != nullptr ? entry.directory : "");
  std::fflush(stdout);
  if (entry.directory != nullptr) bank.loadbank(entry.directory);
  // Entry 0 has no name: the button keeps its label.
  if (entry.name != nullptr && button != nullptr) button->text = entry.name;
  if (button != nullptr) button->draw(0);
}

std::vector<std::string> listinstruments() {
  std::vector<std::string> texts;
  if (currentui == nullptr) return texts;
  Bank &bank = currentui->master->bank;
  for (int slot = 0; slot < NUM_INSTRUMENTS; ++slot)
    if (!bank.isslotempty(slot)) texts.push_back(bank.getnumberedname(slot));
  return texts;
}

void oninstrumentselect(PBMenuButton *button, int index) {
  if (currentui == nullptr) return;
  Master &engine = *currentui->master;
  // The menu index counts listed instruments, not slots, and an index outside the list gives -1
  // and changes nothing.
  const int slot = listedslot(engine.bank, index);
  if (slot < 0) return;
  std::printf("select %s\n", engine.bank.getnumberedname(slot));
  std::fflush(stdout);
  // Guards the replacement of part 0's instrument against the other users of the engine lock. It
  // has to be released before renderpadsamples, which would otherwise wait for a lock its own
  // thread holds.
  pthread_mutex_lock(&engine.mutex);
  engine.bank.loadfromslot(slot, engine.parts[0]);
  pthread_mutex_unlock(&engine.mutex);
  // Takes the lock itself to swap each finished sample.
  engine.parts[0]->renderpadsamples();
  if (button != nullptr) {
    button->text = engine.bank.getnumberedname(slot);
    button->draw(0);
  }
}

int master_main_handler(int type, int first, int second) {
  if (currentui == nullptr) return 0;
  KeyboardUI &ui = *currentui;
  // Handled ahead of the widget check below, since this event is what creates the widgets.
  if (type == UIEVENT_INIT) {
    init(ui);
    return 0;
  }
  // The widgets exist only from the first init on.
  if (volumeslider == nullptr) return 0;
  switch (type) {
    case UIEVENT_EXIT:
      writewakelock(wakeunlockfile);
      return 0;
    case UIEVENT_SHOW:
      show(ui);
      return 0;
    case UIEVENT_KEYPRESS:
      return keypress(ui, first, second);
    case UIEVENT_KEYREPEAT:
      if (first == UIKEY_MENU || first == UIKEY_BACK) {
        openmainmenu();
        return 1;
      }
      return 0;
    case UIEVENT_POINTERUP:
      // Runs wherever the pointer is lifted, so a finger that slid off the keys leaves no note
      // hanging.
      ui.releasekeys();
      return volumeslider->handle(UIEVENT_POINTERUP, first, second) != 0 ? 1 : 0;
    case UIEVENT_POINTERDOWN:
      // The keyboard does not claim the touch, so the widgets are still asked. The key band ends
      // at y 120 and the widgets are placed from 150 down, so one touch does not serve both. The
      // first widget to return nonzero ends the search.
      ui.presskey(first, second);
      if (volumeslider->handle(UIEVENT_POINTERDOWN, first, second) != 0) return 1;
      if (bankbutton->handle(UIEVENT_POINTERDOWN, first, second) != 0) return 1;
      if (instrumentbutton->handle(UIEVENT_POINTERDOWN, first, second) != 0) return 1;
      return 0;
    default:
      return 0;
  }
}
