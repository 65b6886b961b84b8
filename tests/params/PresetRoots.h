// Test helper: preset roots and gzip level of the global configuration, set
// for one test and restored afterwards.
#pragma once

#include <cstring>
#include <string>

#include "core/Config.h"

namespace testsupport {

class PresetRoots {
 public:
  PresetRoots() : savedgzip(config.gzip_compression) {
    for (int i = 0; i < MAX_BANK_ROOT_DIRS; ++i) {
      saved[i] = config.presets_root[i];
      config.presets_root[i] = nullptr;
      own[i] = nullptr;
    }
    config.gzip_compression = 0;
  }
  ~PresetRoots() {
    for (int i = 0; i < MAX_BANK_ROOT_DIRS; ++i) {
      delete[] own[i];
      config.presets_root[i] = saved[i];
    }
    config.gzip_compression = savedgzip;
  }
  PresetRoots(const PresetRoots &) = delete;
  PresetRoots &operator=(const PresetRoots &) = delete;

  // A root buffer of the configuration's text size, as the configuration makes them.
  void set(int i, const std::string &root) {
    delete[] own[i];
    own[i] = new char[TEXTSIZE]();
    strncpy(own[i], root.c_str(), TEXTSIZE - 1);
    config.presets_root[i] = own[i];
  }
  void unset(int i) {
    delete[] own[i];
    own[i] = nullptr;
    config.presets_root[i] = nullptr;
  }

 private:
  static constexpr int TEXTSIZE = 4000;
  char *saved[MAX_BANK_ROOT_DIRS];
  char *own[MAX_BANK_ROOT_DIRS];
  int savedgzip;
};

}  // namespace testsupport
