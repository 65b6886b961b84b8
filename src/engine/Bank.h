// The instrument library: bank directories under the bank roots and the slots of one bank.
#pragma once

#include <functional>

class Part;

// Instrument slots of one bank.
constexpr int BANK_SIZE = 160;
// Bank directories one scan can list; entry 0 is never filled.
constexpr int MAX_NUM_BANKS = 400;
// Size of each text of a listed bank directory.
constexpr int BANK_ENTRY_TEXT_SIZE = 1000;
// Slot names hold at most this many characters.
constexpr int BANK_SLOT_NAME_LEN = 29;

// A bank directory found by the last scan; both texts null for a free entry.
struct BankDirEntry {
  char *directory;  // the bank's path, ending in "/"
  char *name;       // the directory's own name, "[n]"-marked when not unique
};

// One instrument of the loaded bank.
struct InstrumentSlot {
  bool used;
  char name[BANK_SLOT_NAME_LEN + 2];
  char *path;         // the bank directory, "/" and the file name
  bool padsynthused;  // the file says it uses PAD synthesis
};

// The bank directories found under the configured bank roots, and the 160
// instrument slots of the one bank directory that is loaded. An instrument
// file carries its slot number in the first characters of its name:
// "0012-Piano.xit" is slot 12 (index 11). A member of the master, used only on
// the main thread: scanning and loading run without the engine lock (the audio
// thread never reads the bank); loading a slot into a part runs under it.
// Slot numbers passed in are indices 0..159; others are refused.
class Bank {
 public:
  // Loads the configured current bank.
  Bank();
  ~Bank();
  Bank(const Bank &) = delete;
  Bank &operator=(const Bank &) = delete;

  // Rebuilds `entries` from every set bank root, sorted by name without
  // regard to case; equal names are marked "[1]", "[2]", ...
  void rescanbanks();
  // 0, or -1 when the directory cannot be opened (no bank is then loaded).
  // Records the directory as the configuration's current bank.
  int loadbank(const char *bankdirname);

  int isslotempty(int ninstrument) const;
  // The slot's name, or a blank for an empty slot.
  const char *getslotname(int ninstrument) const;
  // "12. Piano" for slot 11, or a blank for an empty slot.
  const char *getnumberedname(int ninstrument);
  int nobankloaded() const { return dirname == nullptr ? 1 : 0; }
  // The slot's PAD flag, when the configuration asks for PAD checks.
  int slotusespadsynth(int ninstrument) const;
  // Loads the slot's instrument into the part, from instrument defaults, so
  // a failed load leaves those: the part's loadfile result, 0 for an empty
  // slot (the part untouched), -1 for a negative slot. Under the engine lock.
  int loadfromslot(int ninstrument, Part *part);

  void clearslot(int ninstrument);
  void clearbank();
  // Lists a file of the loaded bank in the slot, or in the highest free slot
  // when that is out of range or taken; 0, or -1 when no slot is free.
  int addtobank(int pos, const char *filename, const char *name);

  // The slot operations below change files of the loaded bank; they never
  // overwrite a file they did not mean to replace and update the slot records
  // only once the files are in place. Each gives 0 or a negative result.

  // Saves an instrument into the slot: `writefile` writes the instrument at
  // the path it is given (written beside the target and renamed into place)
  // and returns 0 on success. The slot's old file is removed afterwards.
  int savetoslot(int ninstrument, const char *instrumentname,
                 const std::function<int(const char *path)> &writefile);
  // The part's instrument under its name.
  int savetoslot(int ninstrument, Part *part);
  // Renames the slot's file to the new name and the number newslot + 1
  // (its own number when newslot is negative); the record stays in its slot.
  int renameslot(int ninstrument, const char *newname, int newslot);
  // Exchanges two slots, files and records.
  int swapslots(int n1, int n2);
  int deleteslot(int ninstrument);
  // Creates the bank directory under bank root 0 and loads it.
  int newbank(const char *newbankdirname);

  // The loaded bank's directory (the text of `dirname`); null when none.
  const char *banktitle;
  // Read by the bank menu: entry i is item i.
  BankDirEntry entries[MAX_NUM_BANKS];

 private:
  bool validslot(int ninstrument) const;
  bool slotfile(int ninstrument) const;
  int renamefile(const char *from, const char *to) const;

  char emptyname[30];
  char numberednames[BANK_SIZE][50];
  InstrumentSlot slots[BANK_SIZE];
  char *dirname;  // owned; null when no bank is loaded
};
