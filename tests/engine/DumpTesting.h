// The global dump's settings pointed at a test's file, and both put back afterwards.
#pragma once

#include <cstring>
#include <string>

#include "core/Config.h"
#include "engine/Dump.h"

namespace dumptesting {

// Sets the configuration's dump keys for one test and starts the global
// dump's block count at 0; on destruction closes the global dump (so a later
// test can start it again) and restores the keys and the count.
class DumpSettings {
 public:
  explicit DumpSettings(const std::string &path, int append = 0)
      : savedon(config.dump_notes_to_file),
        savedappend(config.dump_append),
        savedfile(config.dump_file),
        savedtick(dump.gettick()) {
    dump.settick(0);
    config.dump_notes_to_file = 1;
    config.dump_append = append;
    // Room for tests that write a longer path into it.
    config.dump_file = new char[path.size() + 4000]();
    path.copy(config.dump_file, path.size());
  }
  ~DumpSettings() {
    dump.finish();
    delete[] config.dump_file;
    config.dump_file = savedfile;
    config.dump_notes_to_file = savedon;
    config.dump_append = savedappend;
    dump.settick(savedtick);
  }
  DumpSettings(const DumpSettings &) = delete;
  DumpSettings &operator=(const DumpSettings &) = delete;

 private:
  int savedon;
  int savedappend;
  char *savedfile;
  int savedtick;
};

}  // namespace dumptesting
