// Root of every parameter object: preset type, XML write/read/reset, clipboard and preset files.
#pragma once

#include "params/PresetCatalog.h"

class XMLtree;

// Every parameter object (effect slot, envelope, LFO, filter, oscillator,
// resonance, the three synthesis sets) derives from this. The three abstract
// operations are what every file load and save goes through; copy/paste and
// named presets are built on them and kept by `presetcatalog`.
//
// The order of the virtual operations is fixed: destructor, storepreset,
// loadpreset, clipboardmatches, writeXML, readXML, setdefaults. Add no
// virtual operation here.
class Presets {
 public:
  Presets();
  virtual ~Presets();
  Presets(const Presets &) = delete;
  Presets &operator=(const Presets &) = delete;

  // Stores the whole object as the named preset file (compact) or, with a
  // null name, on the clipboard (every section written).
  virtual void storepreset(const char *name);
  // n 0 pastes the clipboard, n >= 1 loads entry n of the last scan. A load
  // that fails anywhere leaves the object unchanged; one that succeeds first
  // resets it, so what the stored text lacks comes back at its default.
  virtual void loadpreset(int n);
  // 1 when the clipboard holds something this object can paste.
  virtual int clipboardmatches();

  // Writes every parameter as children of the current branch and leaves the
  // current branch where it was.
  virtual void writeXML(XMLtree *xml) = 0;
  // Reads the parameters from the current branch; a missing key keeps the
  // current value.
  virtual void readXML(XMLtree *xml) = 0;
  // Restores the constructor's values.
  virtual void setdefaults() = 0;

  // Sets the preset type, at most 29 characters (longer texts are cut there).
  void settypename(const char *type);
  // Lists the preset files of this object's type (the `Presets` field).
  void scanpresetfiles();
  // Deletes the file of entry n of the last scan.
  void deletestored(int n);

  char presettype[MAX_PRESETTYPE_SIZE];

 protected:
  // The working type into a buffer of MAX_WORKTYPE_SIZE: the type, "n"
  // appended for a selected element, and on the clipboard path "Plfo" for
  // every LFO kind so that they paste into one another.
  static void formworktype(char *worktype, const char *type, bool item, bool clipboard);
  // Copies a type text into a buffer of MAX_PRESETTYPE_SIZE.
  static void copytypename(char *dest, const char *type);
  // Files a written tree under the working type: a named preset, or the
  // clipboard when name is null.
  static void filetree(XMLtree *xml, const char *worktype, const char *name);
  // Loads stored object n (0: the clipboard, when its type matches) into xml
  // and enters the working type's branch; 0 when any step finds nothing.
  int enterstored(XMLtree *xml, int n, const char *worktype);
};
