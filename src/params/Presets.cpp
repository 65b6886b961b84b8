// Preset base: clipboard copy and paste, named presets and the working type.
#include "params/Presets.h"

#include <cstdio>
#include <cstring>

#include "core/XMLtree.h"

Presets::Presets() {
  presettype[0] = '\0';
}

Presets::~Presets() = default;

void Presets::copytypename(char *dest, const char *type) {
  snprintf(dest, MAX_PRESETTYPE_SIZE, "%s", type != nullptr ? type : "");
}

void Presets::formworktype(char *worktype, const char *type, bool item, bool clipboard) {
  // type holds at most 29 characters, so type + "n" fits MAX_WORKTYPE_SIZE.
  snprintf(worktype, MAX_WORKTYPE_SIZE, "%s%s", type, item ? "n" : "");
  if (clipboard && strstr(worktype, "Plfo") != nullptr)
    snprintf(worktype, MAX_WORKTYPE_SIZE, "Plfo");
}

void Presets::settypename(const char *type) {
  copytypename(presettype, type);
}

void Presets::storepreset(const char *name) {
  char worktype[MAX_WORKTYPE_SIZE];
  formworktype(worktype, presettype, false, name == nullptr);

  XMLtree xml;
  // The clipboard keeps every section so that a paste restores all of it.
  if (name == nullptr) xml.compact = false;
  xml.beginbranch(worktype);
  writeXML(&xml);
  xml.endbranch();

  filetree(&xml, worktype, name);
}

void Presets::filetree(XMLtree *xml, const char *worktype, const char *name) {
  if (name != nullptr)
    presetcatalog.saveentry(xml, worktype, name);
  else
    presetcatalog.saveclip(xml, worktype);
}

int Presets::enterstored(XMLtree *xml, int n, const char *worktype) {
  if (n == 0) {
    if (clipboardmatches() == 0) return 0;
    if (presetcatalog.loadclip(xml) == 0) return 0;
  } else if (presetcatalog.loadentry(xml, n) == 0) {
    return 0;
  }
  return xml->enterbranch(worktype);
}

void Presets::loadpreset(int n) {
  char worktype[MAX_WORKTYPE_SIZE];
  formworktype(worktype, presettype, false, n == 0);

  XMLtree xml;
  if (enterstored(&xml, n, worktype) == 0) return;

  // Defaults only once the branch is known to be there.
  setdefaults();
  readXML(&xml);
  xml.exitbranch();
}

int Presets::clipboardmatches() {
  return presetcatalog.cliptypematches(presettype);
}

void Presets::scanpresetfiles() {
  presetcatalog.scandirs(presettype);
}

void Presets::deletestored(int n) {
  presetcatalog.removeentry(n);
}
