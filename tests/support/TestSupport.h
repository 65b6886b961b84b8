// Small helpers shared by the test programs: scratch directories, whole-file
// reads and writes, and running the independent command-line checkers.
#pragma once

#include <string>

namespace testsupport {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes. When it cannot be made the test
// fails, and the path names a directory that does not exist.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  const std::string &path() const { return dir; }
  std::string file(const std::string &name) const { return dir + "/" + name; }

 private:
  std::string dir;
  bool made;
};

// The whole file as bytes; empty when it cannot be read.
std::string readfile(const std::string &path);
bool writefile(const std::string &path, const std::string &bytes);
bool fileexists(const std::string &path);

struct CommandResult {
  int status;          // exit status, or -1 when the command could not run
  std::string output;  // standard output
};

// Runs a shell command line and captures its standard output.
CommandResult run(const std::string &commandline);

// Quotes a text for use as one word of a shell command line.
std::string shellquote(const std::string &text);

// Path of a committed fixture under tests/data.
std::string datafile(const std::string &name);

}  // namespace testsupport
