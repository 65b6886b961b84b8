// Preset base for objects made of numbered elements, which can store and paste one element.
#pragma once

#include "params/Presets.h"

class XMLtree;

// The base of ADD voice sets and filters. With an element selected, store,
// load and paste work on that element only, under the working type with "n"
// appended, so an element never pastes into a whole object or back. The type
// is the base's one field (its 29 characters leave room for the "n"), so the
// base's scan lists what the array object stores.
//
// Virtual order: that of `Presets`, then writeXMLitem, readXMLitem,
// setdefaultsitem.
class PresetsArray : public Presets {
 public:
  PresetsArray();
  ~PresetsArray() override;

  void storepreset(const char *name) override;
  void loadpreset(int n) override;
  int clipboardmatches() override;

  // Element n only; selectelement does not check n, so each class bounds it
  // against its own element count.
  virtual void writeXMLitem(XMLtree *xml, int n) = 0;
  virtual void readXMLitem(XMLtree *xml, int n) = 0;
  virtual void setdefaultsitem(int n) = 0;

  // n >= 0 selects element n for the next store or load; -1 the whole object.
  void selectelement(int n);

  // -1 for the whole object; back to -1 after every store and load.
  int element;

 private:
  void loadselected(int n);
};
