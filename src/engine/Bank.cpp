// Bank directories: scanning the roots, loading a bank's slots and the slot file operations.
#include "engine/Bank.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "core/Config.h"
#include "core/XMLtree.h"
#include "engine/Part.h"

namespace {

const char *const instrumentext = ".xit";
const char *const bankmarker = ".bankdir";  // an empty file that makes any directory a bank
// Digits of the slot number at the start of a file name.
const int slotdigits = 4;
// Texts built for file names: "%4d-" and the name, at most one less than these.
const int savenamesize = 200;
const int renamenamesize = 100;
// Longest path of bank root 0 taken for a new bank.
const int maxrootlength = 3999;
// Size of a configuration text when the configuration was never set up.
const int defaultconfigtextsize = 4000;
// Shown for an empty slot.
const char *const emptyslotname = " ";

bool endsinseparator(const char *path) {
  size_t n = std::strlen(path);
  return n > 0 && (path[n - 1] == '/' || path[n - 1] == '\\');
}

// Copies at most size - 1 characters and a terminating zero.
void copytext(char *dest, size_t size, const char *src) {
  size_t n = strnlen(src, size - 1);
  std::memcpy(dest, src, n);
  dest[n] = '\0';
}

char *newtext(size_t size, const char *value) {
  char *text = new char[size]();
  copytext(text, size, value);
  return text;
}

void freetext(char *&text) {
  delete[] text;
  text = nullptr;
}

// Case-insensitive for ASCII letters only, whatever the process locale.
int comparenocase(const char *a, const char *b) {
  for (;; ++a, ++b) {
    unsigned char ca = static_cast<unsigned char>(*a), cb = static_cast<unsigned char>(*b);
    if (ca >= 'A' && ca <= 'Z') ca = static_cast<unsigned char>(ca - 'A' + 'a');
    if (cb >= 'A' && cb <= 'Z') cb = static_cast<unsigned char>(cb - 'A' + 'a');
    if (ca != cb || ca == 0) return ca - cb;
  }
}

bool isnamechar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
         c == '-';
}

// "%4d-%s" cut to size - 1 characters, the blanks of the number padded with
// zeros and every other character that could upset a file name made "_".
std::string slotfilebase(int number, const char *name, int size) {
  std::string text(static_cast<size_t>(size), '\0');
  std::snprintf(&text[0], text.size(), "%4d-%s", number, name);
  text.resize(std::strlen(text.c_str()));
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (i < static_cast<size_t>(slotdigits) && c == ' ')
      text[i] = '0';
    else if (!isnamechar(c))
      text[i] = '_';
  }
  return text;
}

// True when the directory lists a file that makes it a bank.
bool isbankdir(const char *path) {
  DIR *dir = opendir(path);
  if (dir == nullptr) return false;
  bool found = false;
  while (struct dirent *e = readdir(dir)) {
    if (std::strstr(e->d_name, instrumentext) != nullptr ||
        std::strstr(e->d_name, bankmarker) != nullptr) {
      found = true;
      break;
    }
  }
  closedir(dir);
  return found;
}

}  // namespace

Bank::Bank() : banktitle(nullptr), entries(), numberednames(), slots(), dirname(nullptr) {
  copytext(emptyname, sizeof(emptyname), emptyslotname);
  loadbank(config.bank_current);
}

Bank::~Bank() {
  for (BankDirEntry &e : entries) {
    freetext(e.directory);
    freetext(e.name);
  }
  clearbank();
}

bool Bank::validslot(int ninstrument) const {
  return ninstrument >= 0 && ninstrument < BANK_SIZE;
}

// A used slot with a file.
bool Bank::slotfile(int ninstrument) const {
  return validslot(ninstrument) && slots[ninstrument].used && slots[ninstrument].path != nullptr;
}

int Bank::isslotempty(int ninstrument) const {
  return slotfile(ninstrument) ? 0 : 1;
}

const char *Bank::getslotname(int ninstrument) const {
  return slotfile(ninstrument) ? slots[ninstrument].name : emptyname;
}

const char *Bank::getnumberedname(int ninstrument) {
  if (!slotfile(ninstrument)) return emptyname;
  char text[45];  // at most 44 characters, whatever the name
  std::snprintf(text, sizeof(text), "%d. %s", ninstrument + 1, slots[ninstrument].name);
  copytext(numberednames[ninstrument], sizeof(numberednames[ninstrument]), text);
  return numberednames[ninstrument];
}

int Bank::slotusespadsynth(int ninstrument) const {
  if (config.check_pad_synth == 0 || !validslot(ninstrument)) return 0;
  return slots[ninstrument].padsynthused ? 1 : 0;
}

int Bank::loadfromslot(int ninstrument, Part *part) {
  if (ninstrument < 0 || part == nullptr) return -1;
  if (!slotfile(ninstrument)) return 0;
  part->setinstrumentdefaults();
  return part->loadfile(slots[ninstrument].path);
}

void Bank::clearslot(int ninstrument) {
  if (!validslot(ninstrument)) return;
  InstrumentSlot &s = slots[ninstrument];
  s.used = false;
  s.name[0] = '\0';
  freetext(s.path);
  s.padsynthused = false;
}

void Bank::clearbank() {
  for (int i = 0; i < BANK_SIZE; ++i) clearslot(i);
  freetext(dirname);
  banktitle = nullptr;
}

int Bank::addtobank(int pos, const char *filename, const char *name) {
  if (dirname == nullptr || filename == nullptr || name == nullptr) return -1;
  if (!validslot(pos) || slots[pos].used) {
    pos = -1;
    for (int i = BANK_SIZE - 1; i >= 0; --i) {
      if (!slots[i].used) {
        pos = i;
        break;
      }
    }
    if (pos < 0) return -1;  // the bank is full
  }

  clearslot(pos);
  InstrumentSlot &s = slots[pos];
  s.used = true;
  copytext(s.name, BANK_SLOT_NAME_LEN + 1, name);
  copytext(numberednames[pos], sizeof(numberednames[pos]), " ");
  std::string path = std::string(dirname) + "/" + filename;
  s.path = newtext(path.size() + 1, path.c_str());

  s.padsynthused = false;
  if (config.check_pad_synth != 0) {
    // An unreadable file is listed without the flag.
    XMLtree xml;
    if (xml.loadXMLfile(path) == 0) s.padsynthused = xml.readPADsynthused() != 0;
  }
  return 0;
}

void Bank::rescanbanks() {
  for (BankDirEntry &e : entries) {
    freetext(e.directory);
    freetext(e.name);
  }

  for (const char *root : config.bank_root) {
    if (root == nullptr) continue;
    DIR *dir = opendir(root);
    if (dir == nullptr) continue;
    const char *separator = endsinseparator(root) ? "" : "/";
    while (struct dirent *e = readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      char path[BANK_ENTRY_TEXT_SIZE];
      int n = std::snprintf(path, sizeof(path), "%s%s%s/", root, separator, e->d_name);
      // A cut path would name another directory.
      if (n < 0 || n >= BANK_ENTRY_TEXT_SIZE) continue;
      if (!isbankdir(path)) continue;
      int slot = -1;
      for (int i = 1; i < MAX_NUM_BANKS; ++i) {
        if (entries[i].name == nullptr) {
          slot = i;
          break;
        }
      }
      if (slot < 0) continue;  // the list is full: the bank is dropped
      entries[slot].name = newtext(BANK_ENTRY_TEXT_SIZE, e->d_name);
      entries[slot].directory = newtext(BANK_ENTRY_TEXT_SIZE, path);
    }
    closedir(dir);
  }

  // Exchange sort by name without regard to case; equal names stay as they are.
  for (int i = 0; i < MAX_NUM_BANKS - 1; ++i) {
    for (int j = i + 1; j < MAX_NUM_BANKS; ++j) {
      if (entries[i].name == nullptr || entries[j].name == nullptr) continue;
      if (comparenocase(entries[j].name, entries[i].name) < 0) std::swap(entries[i], entries[j]);
    }
  }

  // Mark equal names in entry order: "Strings[1]", "Strings[2]", ...
  bool marked[MAX_NUM_BANKS] = {};
  for (int i = 0; i < MAX_NUM_BANKS; ++i) {
    if (entries[i].name == nullptr || marked[i]) continue;
    std::string base = entries[i].name;
    int count = 1;
    for (int j = i + 1; j < MAX_NUM_BANKS; ++j) {
      if (entries[j].name == nullptr || marked[j] || base != entries[j].name) continue;
      if (count == 1) {
        std::string first = base + "[1]";
        freetext(entries[i].name);
        entries[i].name = newtext(first.size() + 1, first.c_str());
        marked[i] = true;
      }
      ++count;
      std::string name = base + "[" + std::to_string(count) + "]";
      freetext(entries[j].name);
      entries[j].name = newtext(name.size() + 1, name.c_str());
      marked[j] = true;
    }
  }
}

int Bank::loadbank(const char *bankdirname) {
  // The argument may be this bank's own directory, which clearbank() frees.
  std::string directory = bankdirname != nullptr ? bankdirname : "";
  DIR *dir = bankdirname != nullptr ? opendir(directory.c_str()) : nullptr;
  clearbank();
  if (dir == nullptr) return -1;

  dirname = newtext(directory.size() + 1, directory.c_str());
  banktitle = dirname;

  while (struct dirent *e = readdir(dir)) {
    const char *filename = e->d_name;
    if (std::strstr(filename, instrumentext) == nullptr) continue;

    // The slot number: every digit among the first four characters.
    int number = 0, digits = 0;
    for (int i = 0; i < slotdigits && filename[i] != '\0'; ++i) {
      if (filename[i] >= '0' && filename[i] <= '9') {
        number = number * 10 + (filename[i] - '0');
        ++digits;
      }
    }

    // The display name: at most 29 characters, without the extension.
    char name[BANK_SLOT_NAME_LEN + 1];
    copytext(name, sizeof(name), filename);
    char *dot = std::strrchr(name, '.');
    if (dot != nullptr && dot - name >= 2) *dot = '\0';

    if (number == 0) {
      addtobank(-1, filename, name);
      continue;
    }
    // Skip the number and its separator, but never past the display name
    // (a name of digits alone gives an empty name).
    size_t skip = static_cast<size_t>(digits);
    if (std::strlen(filename) >= skip + 2) ++skip;
    size_t length = std::strlen(name);
    if (skip > length) skip = length;
    addtobank(number - 1, filename, name + skip);
  }
  closedir(dir);

  // The configuration's text buffers hold max_string_size bytes.
  size_t size = static_cast<size_t>(config.max_string_size > 0 ? config.max_string_size
                                                               : defaultconfigtextsize);
  if (config.bank_current == nullptr) config.bank_current = new char[size]();
  copytext(config.bank_current, size, dirname);
  return 0;
}

// Renames without ever replacing another file; a rename onto the same file
// (a case change on a case-insensitive file system) is allowed.
int Bank::renamefile(const char *from, const char *to) const {
  if (std::strcmp(from, to) == 0) return 0;
  struct stat target, source;
  if (lstat(to, &target) == 0) {
    if (lstat(from, &source) != 0 || source.st_dev != target.st_dev ||
        source.st_ino != target.st_ino)
      return -1;
  }
  return rename(from, to) == 0 ? 0 : -1;
}

int Bank::savetoslot(int ninstrument, const char *instrumentname,
                     const std::function<int(const char *path)> &writefile) {
  if (ninstrument < 0 || dirname == nullptr || instrumentname == nullptr || !writefile) return -1;

  std::string filename =
      slotfilebase(ninstrument + 1, instrumentname, savenamesize) + instrumentext;
  std::string path = std::string(dirname) + "/" + filename;
  std::string oldpath = slotfile(ninstrument) ? slots[ninstrument].path : "";

  // The writer replaces any file at the path only once the new one is
  // complete, so a failed save leaves the slot and its file as they were.
  int result = writefile(path.c_str());
  if (result != 0) return result < 0 ? result : -1;

  // Same slot and same name: the old file is the new one.
  if (!oldpath.empty() && oldpath != path) unlink(oldpath.c_str());
  // Another slot listing the replaced file now lists another instrument.
  for (int i = 0; i < BANK_SIZE; ++i)
    if (i != ninstrument && slotfile(i) && path == slots[i].path) clearslot(i);
  clearslot(ninstrument);
  return addtobank(ninstrument, filename.c_str(), instrumentname);
}

int Bank::savetoslot(int ninstrument, Part *part) {
  if (part == nullptr) return -1;
  return savetoslot(ninstrument, part->Pname, [part](const char *p) { return part->savefile(p); });
}

int Bank::renameslot(int ninstrument, const char *newname, int newslot) {
  if (!slotfile(ninstrument) || dirname == nullptr || newname == nullptr) return -1;
  int number = (newslot < 0 ? ninstrument : newslot) + 1;
  std::string base = slotfilebase(number, newname, renamenamesize);
  std::string path = std::string(dirname) + "/" + base + instrumentext;
  if (renamefile(slots[ninstrument].path, path.c_str()) != 0) return -1;

  InstrumentSlot &s = slots[ninstrument];
  freetext(s.path);
  s.path = newtext(path.size() + 1, path.c_str());
  copytext(s.name, BANK_SLOT_NAME_LEN + 1, base.c_str() + 5);
  return 0;
}

int Bank::swapslots(int n1, int n2) {
  if (!validslot(n1) || !validslot(n2)) return -1;
  if (n1 == n2 || dirname == nullptr) return 0;
  if (!slotfile(n1) && !slotfile(n2)) return 0;
  if (!slotfile(n1)) std::swap(n1, n2);  // the used one is n1
  InstrumentSlot &a = slots[n1];
  InstrumentSlot &b = slots[n2];
  const std::string dir = std::string(dirname) + "/";

  if (!slotfile(n2)) {
    std::string base = slotfilebase(n2 + 1, a.name, renamenamesize);
    std::string path = dir + base + instrumentext;
    if (renamefile(a.path, path.c_str()) != 0) return -1;
    clearslot(n2);
    std::swap(a, b);
    freetext(b.path);
    b.path = newtext(path.size() + 1, path.c_str());
    copytext(b.name, BANK_SLOT_NAME_LEN + 1, base.c_str() + 5);
    return 0;
  }

  std::string nameb = b.name;
  if (nameb == a.name) nameb += "2";
  std::string basea = slotfilebase(n2 + 1, a.name, renamenamesize);
  std::string baseb = slotfilebase(n1 + 1, nameb.c_str(), renamenamesize);
  std::string patha = dir + basea + instrumentext, pathb = dir + baseb + instrumentext;
  std::string olda = a.path, oldb = b.path;

  // a's file steps aside first, so neither rename can meet the other's old
  // name. The temporary name still lists as an instrument if we are cut off.
  std::string temp;
  for (int attempt = 0; attempt < 100 && temp.empty(); ++attempt) {
    std::string candidate = dir + ".swap-" + std::to_string(static_cast<long>(getpid())) + "-" +
                            std::to_string(attempt) + instrumentext;
    struct stat st;
    if (lstat(candidate.c_str(), &st) != 0 && errno == ENOENT) temp = candidate;
  }
  if (temp.empty() || renamefile(olda.c_str(), temp.c_str()) != 0) return -1;
  if (renamefile(oldb.c_str(), pathb.c_str()) != 0) {
    renamefile(temp.c_str(), olda.c_str());
    return -1;
  }
  if (renamefile(temp.c_str(), patha.c_str()) != 0) {
    renamefile(pathb.c_str(), oldb.c_str());
    renamefile(temp.c_str(), olda.c_str());
    return -1;
  }

  // Every file is in place: now the records.
  freetext(a.path);
  a.path = newtext(patha.size() + 1, patha.c_str());
  copytext(a.name, BANK_SLOT_NAME_LEN + 1, basea.c_str() + 5);
  freetext(b.path);
  b.path = newtext(pathb.size() + 1, pathb.c_str());
  copytext(b.name, BANK_SLOT_NAME_LEN + 1, baseb.c_str() + 5);
  std::swap(a, b);
  return 0;
}

int Bank::deleteslot(int ninstrument) {
  if (!slotfile(ninstrument)) return -1;
  // A file that is gone already leaves nothing to keep the record for.
  if (unlink(slots[ninstrument].path) != 0 && errno != ENOENT) return -1;
  clearslot(ninstrument);
  return 0;
}

int Bank::newbank(const char *newbankdirname) {
  if (newbankdirname == nullptr || newbankdirname[0] == '\0' ||
      std::strchr(newbankdirname, '/') != nullptr || std::strcmp(newbankdirname, ".") == 0 ||
      std::strcmp(newbankdirname, "..") == 0)
    return -1;
  const char *root = config.bank_root[0];
  if (root == nullptr || root[0] == '\0') return -1;

  std::string path(root, strnlen(root, maxrootlength));
  if (!endsinseparator(path.c_str())) path += "/";
  path += newbankdirname;
  if (mkdir(path.c_str(), 0775) != 0) return -1;

  int fd = open((path + "/" + bankmarker).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  close(fd);
  return loadbank(path.c_str());
}
