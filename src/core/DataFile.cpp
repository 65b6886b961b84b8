// Opening the files the engine loads: one rule for every reader.
#include "core/DataFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

int opendatafile(const char *filename, size_t *size, size_t limit) {
  if (filename == nullptr) return -1;
  // Non-blocking, so that a FIFO without a writer is refused below instead of
  // waiting for one; no device becomes the controlling terminal.
  int fd = open(filename, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 &&
            static_cast<uintmax_t>(st.st_size) <= limit;
  // Reads of the regular file then block as usual.
  const int flags = ok ? fcntl(fd, F_GETFL) : -1;
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) ok = false;
  if (!ok) {
    close(fd);
    return -1;
  }
  if (size != nullptr) *size = static_cast<size_t>(st.st_size);
  return fd;
}

FILE *fopendatafile(const char *filename, size_t limit) {
  int fd = opendatafile(filename, nullptr, limit);
  if (fd < 0) return nullptr;
  FILE *file = fdopen(fd, "r");
  if (file == nullptr) close(fd);
  return file;
}

gzFile gzopendatafile(const char *filename, size_t limit) {
  int fd = opendatafile(filename, nullptr, limit);
  if (fd < 0) return nullptr;
  gzFile gz = gzdopen(fd, "rb");
  if (gz == nullptr) close(fd);  // gzdopen keeps the descriptor only when it succeeds
  return gz;
}
