// Helpers shared by the test programs.
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace testsupport {

TempDir::TempDir() : made(false) {
  const char *base = std::getenv("TMPDIR");
  // An unset TMPDIR and an empty one both fall back to /tmp.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/tess-test-XXXXXX";
  // mkdtemp overwrites the six X's in place, so it needs a writable, null-terminated copy.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) != nullptr) {
    dir = buf.data();
    made = true;
    return;
  }
  ADD_FAILURE() << "no scratch directory: mkdtemp " << pattern << ": " << std::strerror(errno);
  // A directory that does not exist, so that nothing is written anywhere.
  dir = pattern + "/no-scratch-directory";
}

TempDir::~TempDir() {
  // The fallback path was never created, so only a made directory is removed; quoting keeps a
  // TMPDIR with spaces one word.
  if (made) run("rm -rf " + shellquote(dir));
}

std::string readfile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool writefile(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  return static_cast<bool>(out);
}

bool fileexists(const std::string &path) {
  struct stat st;
  // Directories count too, and a symbolic link is followed to its target.
  return stat(path.c_str(), &st) == 0;
}

CommandResult run(const std::string &commandline) {
  CommandResult result{-1, ""};
  FILE *pipe = popen(commandline.c_str(), "r");
  if (pipe == nullptr) return result;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0) result.output.append(buf, n);
  // Output is drained to its end first, so the command cannot block on a full pipe while pclose
  // waits for it.
  int status = pclose(pipe);
  // A command killed by a signal keeps -1; one the shell cannot find gives 127.
  if (status != -1 && WIFEXITED(status)) result.status = WEXITSTATUS(status);
  return result;
}

std::string shellquote(const std::string &text) {
  std::string quoted = "'";
  for (char c : text) {
    // Nothing can be escaped inside single quotes, so the quote closes, an escaped one follows and
    // it reopens: it's becomes 'it'\''s'.
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

std::string datafile(const std::string &name) {
  return std::string(TESS_TEST_DATA) + "/" + name;
}

}  // namespace testsupport
