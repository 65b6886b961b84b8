// Preset base for objects with numbered elements: whole-object or one-element presets.
#include "params/PresetsArray.h"

#include "core/XMLtree.h"

// Stores, loads and checks presets for a whole object or for the one element picked with
// selectelement. The shared `element` decides both the working type and whether the item or the
// whole-object XML calls run. Each store or load sets it back to -1, so an element has to be
// selected again before every operation on it.
PresetsArray::PresetsArray() : element(-1) {}

PresetsArray::~PresetsArray() = default;

void PresetsArray::selectelement(int n) {
  element = n;
}

void PresetsArray::storepreset(const char *name) {
  const bool item = element >= 0;
  char worktype[MAX_WORKTYPE_SIZE];
  formworktype(worktype, presettype, item, name == nullptr);

  {
    XMLtree xml;
    if (name == nullptr) xml.compact = false;
    xml.beginbranch(worktype);
    if (item)
      writeXMLitem(&xml, element);
    else
      writeXML(&xml);
    xml.endbranch();

    filetree(&xml, worktype, name);
  }
  element = -1;
}

void PresetsArray::loadpreset(int n) {
  loadselected(n);
  // Whatever happened, the next operation works on the whole object again.
  element = -1;
}

void PresetsArray::loadselected(int n) {
  const bool item = element >= 0;
  char worktype[MAX_WORKTYPE_SIZE];
  formworktype(worktype, presettype, item, n == 0);

  XMLtree xml;
  // Nothing has been altered up to here, so a failed load leaves the object as it was; the reset
  // below comes only after a match.
  if (enterstored(&xml, n, worktype) == 0) return;

  if (item) {
    setdefaultsitem(element);
    readXMLitem(&xml, element);
  } else {
    setdefaults();
    readXML(&xml);
  }
  xml.exitbranch();
}

int PresetsArray::clipboardmatches() {
  char type[MAX_WORKTYPE_SIZE];
  formworktype(type, presettype, element >= 0, false);
  return presetcatalog.cliptypematches(type);
}
