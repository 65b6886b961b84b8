// Opening data files: regular files of bounded size only, without waiting, as every reader does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <string>

#include "core/DataFile.h"
#include "support/BadDataFiles.h"
#include "support/TestSupport.h"

using testsupport::asbyte;
using testsupport::BadDataFile;
using testsupport::LOAD_TIMEOUT;
using testsupport::makebaddatafiles;
using testsupport::makegzipfile;
using testsupport::makesparsefile;
using testsupport::resultwithin;
using testsupport::TempDir;
using testsupport::writefile;

namespace {

// 1 when the open succeeded; the stream is closed again.
int opens(int fd) {
  if (fd < 0) return 0;
  close(fd);
  return 1;
}
int opens(FILE *file) {
  if (file == nullptr) return 0;
  std::fclose(file);
  return 1;
}
int opens(gzFile gz) {
  if (gz == nullptr) return 0;
  gzclose(gz);
  return 1;
}

}  // namespace

// Regression: a FIFO without a writer made the readers wait for ever, and
// /dev/zero or a huge file made them grow until memory ran out.
TEST(DataFile, RefusesWhatIsNotARegularFileOrTooLong) {
  TempDir dir;
  for (const BadDataFile &f : makebaddatafiles(dir.path(), ".dat", "head")) {
    // The gzip file itself is small: its text is counted by the reader.
    const int expected = f.packed ? 1 : 0;
    const char *path = f.path.c_str();
    EXPECT_EQ(resultwithin(LOAD_TIMEOUT, [path] { return opens(opendatafile(path)); }), expected)
        << f.what;
    EXPECT_EQ(resultwithin(LOAD_TIMEOUT, [path] { return opens(fopendatafile(path)); }), expected)
        << f.what;
    EXPECT_EQ(resultwithin(LOAD_TIMEOUT, [path] { return opens(gzopendatafile(path)); }), expected)
        << f.what;
  }
}

TEST(DataFile, MissingFileAndNoName) {
  TempDir dir;
  EXPECT_EQ(opendatafile(dir.file("missing").c_str()), -1);
  EXPECT_EQ(opendatafile(nullptr), -1);
  EXPECT_EQ(fopendatafile(nullptr), nullptr);
  EXPECT_EQ(gzopendatafile(nullptr), nullptr);
}

// The cap is the longest file taken, for the default and for a given limit.
TEST(DataFile, LimitIsTheLongestFileTaken) {
  TempDir dir;
  struct Case {
    size_t length;
    size_t limit;
    int opens;
  };
  const Case cases[] = {
      {MAX_DATA_FILE_SIZE, MAX_DATA_FILE_SIZE, 1},
      {MAX_DATA_FILE_SIZE + 1, MAX_DATA_FILE_SIZE, 0},
      {1000, 1000, 1},
      {1001, 1000, 0},
      {0, 0, 1},
      {1, 0, 0},
  };
  for (const Case &c : cases) {
    const std::string path = dir.file("sparse");
    ASSERT_TRUE(makesparsefile(path, "", c.length));
    size_t size = 12345;
    const int fd = opendatafile(path.c_str(), &size, c.limit);
    EXPECT_EQ(opens(fd), c.opens) << c.length << " of " << c.limit;
    if (c.opens != 0) {
      EXPECT_EQ(size, c.length);
    } else {
      EXPECT_EQ(size, 12345u) << "size written for a refused file";
    }
    EXPECT_EQ(opens(fopendatafile(path.c_str(), c.limit)), c.opens) << c.length;
    EXPECT_EQ(opens(gzopendatafile(path.c_str(), c.limit)), c.opens) << c.length;
  }
  // The default cap lies far above the longest file the engine writes (some
  // 115 MB) and well inside a 32-bit address space.
  EXPECT_GE(MAX_DATA_FILE_SIZE, size_t{230} << 20);
  EXPECT_LE(MAX_DATA_FILE_SIZE, size_t{512} << 20);
}

TEST(DataFile, RegularFilesReadAsBefore) {
  TempDir dir;
  const std::string path = dir.file("plain.txt");
  ASSERT_TRUE(writefile(path, "some text\n"));

  const int fd = opendatafile(path.c_str());
  ASSERT_GE(fd, 0);
  // Blocking again, and not passed on to a program the engine starts.
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  char buf[32] = {};
  EXPECT_EQ(read(fd, buf, sizeof(buf)), 10);
  EXPECT_EQ(std::string(buf), "some text\n");
  close(fd);

  FILE *file = fopendatafile(path.c_str());
  ASSERT_NE(file, nullptr);
  EXPECT_NE(std::fgets(buf, sizeof(buf), file), nullptr);
  EXPECT_EQ(std::string(buf), "some text\n");
  std::fclose(file);

  const std::string packed = dir.file("packed.gz");
  ASSERT_TRUE(makegzipfile(packed, "packed text", 11));
  for (const std::string &p : {path, packed}) {
    gzFile gz = gzopendatafile(p.c_str());
    ASSERT_NE(gz, nullptr) << p;
    char text[32] = {};
    EXPECT_GT(gzread(gz, text, sizeof(text) - 1), 0) << p;
    EXPECT_EQ(std::string(text), p == path ? "some text\n" : "packed text");
    gzclose(gz);
  }
}
