// The preset store: clipboard, preset file names and the directory scan.
#include "params/PresetCatalog.h"

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/Config.h"
#include "core/XMLtree.h"

PresetCatalog presetcatalog;

namespace {

const char PRESET_EXTENSION[] = ".xpt";

// A root that is unset or empty counts as no root: an empty one would put
// the files at the file-system root.
bool rootisset(const char *root) {
  return root != nullptr && root[0] != '\0';
}

// Root and file name, joined by "/" unless the root already ends in a separator.
std::string joinpath(const char *root, const std::string &filename) {
  std::string path = root;
  if (path.empty() || (path.back() != '/' && path.back() != '\\')) path += '/';
  return path + filename;
}

// ASCII only, whatever the process locale, so a name never brings in a byte
// that some locale takes for a letter.
bool keepinname(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
         c == ' ';
}

}  // namespace

PresetCatalog::PresetCatalog() : cliptext(nullptr) {
  cliptype[0] = '\0';
}

PresetCatalog::~PresetCatalog() {
  free(cliptext);
}

int PresetCatalog::cliptypematches(const char *type) const {
  if (type == nullptr) type = "";
  if (strstr(type, "Plfo") != nullptr && strstr(cliptype, "Plfo") != nullptr) return 1;
  return strcmp(type, cliptype) == 0 ? 1 : 0;
}

int PresetCatalog::loadclip(XMLtree *xml) const {
  if (cliptext == nullptr) return 0;
  // A text that does not parse leaves the tree empty; the caller's branch
  // search then finds nothing.
  xml->loadXMLstring(cliptext);
  return 1;
}

void PresetCatalog::saveclip(XMLtree *xml, const char *type) {
  snprintf(cliptype, sizeof(cliptype), "%s", type != nullptr ? type : "");
  free(cliptext);
  cliptext = xml->writeXMLstring();
}

void PresetCatalog::saveentry(XMLtree *xml, const char *type, const char *name) {
  const char *root = config.presets_root[0];
  if (!rootisset(root)) return;

  // Every separator and dot becomes "_", so "../x" stays inside the root.
  std::string cleaned = name != nullptr ? name : "";
  for (char &c : cleaned) {
    if (!keepinname(static_cast<unsigned char>(c))) c = '_';
  }

  std::string filename = cleaned + "." + (type != nullptr ? type : "") + PRESET_EXTENSION;
  xml->writeXMLfile(joinpath(root, filename));
}

int PresetCatalog::loadentry(XMLtree *xml, int n) {
  if (n < 1 || n > static_cast<int>(entries.size())) return 0;
  const std::string &path = entries[n - 1].path;
  if (path.empty()) return 0;
  return xml->loadXMLfile(path) == 0 ? 1 : 0;
}

void PresetCatalog::removeentry(int n) {
  if (n < 1 || n > static_cast<int>(entries.size())) return;
  const std::string &path = entries[n - 1].path;
  if (path.empty()) return;
  remove(path.c_str());
}

void PresetCatalog::scandirs(const char *type) {
  clearentries();
  std::string suffix = std::string(".") + (type != nullptr ? type : "") + PRESET_EXTENSION;

  for (int i = 0; i < MAX_BANK_ROOT_DIRS; ++i) {
    const char *root = config.presets_root[i];
    if (!rootisset(root)) continue;
    DIR *dir = opendir(root);
    if (dir == nullptr) continue;
    while (struct dirent *de = readdir(dir)) {
      std::string filename = de->d_name;
      size_t at = filename.find(suffix);
      if (at == std::string::npos) continue;
      entries.push_back(PresetEntry{joinpath(root, filename), filename.substr(0, at)});
    }
    closedir(dir);
  }

  // Byte-wise by name, a prefix first; stable so a file found under two
  // roots keeps the roots' order.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const PresetEntry &a, const PresetEntry &b) { return a.name < b.name; });
}

void PresetCatalog::clearentries() {
  entries.clear();
}
