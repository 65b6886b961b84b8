// Files no data reader may load, and a guard that ends a load that hangs.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/DataFile.h"

namespace testsupport {

struct BadDataFile {
  const char *what;
  std::string path;
  bool packed;  // a small file whose text is long: refused by the readers, not by the open
};

// A plain file holding head and then zeros to length bytes, sparse, so that
// nothing big is written.
inline bool makesparsefile(const std::string &path, const std::string &head, size_t length) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = write(fd, head.data(), head.size()) == static_cast<ssize_t>(head.size()) &&
            ftruncate(fd, static_cast<off_t>(length)) == 0;
  return close(fd) == 0 && ok;
}

// A gzip file whose text is head and then zeros to length bytes: a member
// holding the head, then copies of one member of 1 MiB of zeros (gzip readers
// read concatenated members as one text), and a last member for the rest.
// Zeros pack some thousand to one, so the file stays small and quick to make.
inline bool makegzipfile(const std::string &path, const std::string &head, size_t length) {
  const size_t chunk = size_t{1} << 20;
  static const std::vector<char> zeros(chunk, '\0');
  auto member = [](const char *data, size_t size, std::string &out) {
    z_stream z{};
    // 15 window bits, plus 16 for the gzip wrapper.
    if (deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    out.assign(deflateBound(&z, static_cast<uLong>(size)), '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
    z.avail_in = static_cast<uInt>(size);
    z.next_out = reinterpret_cast<Bytef *>(&out[0]);
    z.avail_out = static_cast<uInt>(out.size());
    const bool done = deflate(&z, Z_FINISH) == Z_STREAM_END;
    out.resize(out.size() - z.avail_out);
    return deflateEnd(&z) == Z_OK && done;
  };
  std::string first, full, last;
  const size_t rest = length > head.size() ? length - head.size() : 0;
  const size_t copies = rest / chunk;
  if (!member(head.data(), head.size(), first) || !member(zeros.data(), chunk, full) ||
      !member(zeros.data(), rest % chunk, last))
    return false;
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(first.data(), 1, first.size(), f) == first.size();
  for (size_t i = 0; ok && i < copies; ++i)
    ok = std::fwrite(full.data(), 1, full.size(), f) == full.size();
  ok = ok && std::fwrite(last.data(), 1, last.size(), f) == last.size();
  return std::fclose(f) == 0 && ok;
}

// In dir, files named like the slots of a bank with the extension ext (a
// scan for that extension lists them): a FIFO nobody writes, a directory, a
// link to /dev/zero, a sparse plain file, and a gzip file, whose texts both
// begin with head (something the reader would load) and run one byte past
// the cap. Fails the test when one cannot be made.
inline std::vector<BadDataFile> makebaddatafiles(const std::string &dir, const std::string &ext,
                                                 const std::string &head) {
  std::vector<BadDataFile> files = {{"FIFO without a writer", dir + "/0001-Fifo" + ext, false},
                                    {"directory", dir + "/0002-Directory" + ext, false},
                                    {"character device", dir + "/0003-Device" + ext, false},
                                    {"plain file past the cap", dir + "/0004-Big" + ext, false},
                                    {"gzip text past the cap", dir + "/0005-Packed" + ext, true}};
  EXPECT_EQ(mkfifo(files[0].path.c_str(), 0600), 0) << std::strerror(errno);
  EXPECT_EQ(mkdir(files[1].path.c_str(), 0700), 0) << std::strerror(errno);
  EXPECT_EQ(symlink("/dev/zero", files[2].path.c_str()), 0) << std::strerror(errno);
  EXPECT_TRUE(makesparsefile(files[3].path, head, MAX_DATA_FILE_SIZE + 1)) << "no sparse file";
  EXPECT_TRUE(makegzipfile(files[4].path, head, MAX_DATA_FILE_SIZE + 1)) << "no gzip file";
  return files;
}

// Runs the call in a child process, which an alarm ends after `seconds`, so
// that a load waiting for a writer or reading an endless device cannot hang
// the test program. The call's result as a byte (-1 gives 255), or -1 when
// the child did not end by itself in time.
inline int resultwithin(int seconds, const std::function<int()> &call) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    alarm(static_cast<unsigned int>(seconds));
    _exit(call() & 0xff);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A result as resultwithin gives it.
inline int asbyte(int result) {
  return result & 0xff;
}

// Seconds a refused load may take at most: unpacking a text past the cap
// takes a few seconds under the emulator; a load that waits never ends.
const int LOAD_TIMEOUT = 60;

}  // namespace testsupport
