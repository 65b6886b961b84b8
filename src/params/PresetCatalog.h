// The preset store: the copy/paste clipboard and the list of preset files.
#pragma once

#include <string>
#include <vector>

class XMLtree;

// A preset type: at most 29 characters and the terminating zero.
constexpr int MAX_PRESETTYPE_SIZE = 30;
// A working type: a preset type with the element mark "n" appended.
constexpr int MAX_WORKTYPE_SIZE = MAX_PRESETTYPE_SIZE + 1;

// One preset file found by the last scan.
struct PresetEntry {
  std::string path;  // full path of the file
  std::string name;  // file name up to "." + type + ".xpt"
};

// The one store behind the preset operations of every parameter object. Preset
// files are named name + "." + type + ".xpt" and live in the configured
// preset roots; the clipboard holds one stored object as XML text. Used from
// the UI thread only; it has no lock. Entries are numbered from 1.
class PresetCatalog {
 public:
  PresetCatalog();
  ~PresetCatalog();
  PresetCatalog(const PresetCatalog &) = delete;
  PresetCatalog &operator=(const PresetCatalog &) = delete;

  // 1 when both types contain "Plfo" (all LFO kinds share the clipboard) or
  // when the type equals the clipboard's, else 0.
  int cliptypematches(const char *type) const;
  // 0 when the clipboard is empty; else loads its text into the tree and gives 1.
  int loadclip(XMLtree *xml) const;
  // Replaces the clipboard with the tree's text under the given type.
  void saveclip(XMLtree *xml, const char *type);

  // Writes the tree as a preset file into preset root 0; nothing when that
  // root is unset or empty. The name is cleaned to digits, letters, "-" and
  // space so that it stays a plain file name inside the root.
  void saveentry(XMLtree *xml, const char *type, const char *name);
  // 1 when entry n exists and its file loads into the tree, else 0.
  int loadentry(XMLtree *xml, int n);
  // Deletes the file of entry n; the list keeps the entry until the next scan.
  void removeentry(int n);

  // Rebuilds the list from every set preset root, in root order, sorted by name.
  void scandirs(const char *type);
  void clearentries();

  const std::vector<PresetEntry> &getentries() const { return entries; }
  const char *getcliptext() const { return cliptext; }
  const char *getcliptype() const { return cliptype; }

 private:
  std::vector<PresetEntry> entries;
  char *cliptext;  // malloc'd by XMLtree::writeXMLstring; null when empty
  char cliptype[MAX_WORKTYPE_SIZE];
};

extern PresetCatalog presetcatalog;
