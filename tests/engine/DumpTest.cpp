// The note dump: header, event lines, flush points, statistics and exit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "core/Config.h"
#include "engine/Dump.h"
#include "engine/DumpTesting.h"
#include "support/AudioFormat.h"
#include "support/TestSupport.h"

using testsupport::AudioFormat;
using testsupport::fileexists;
using testsupport::readfile;
using testsupport::TempDir;
using testsupport::writefile;

namespace {

const char *const stars = "#************************************\n";
// The header after the optional asterisk line, at 11025 Hz and 256 samples.
// The date has the form of ctime(), which ends in its own newline; in the
// shape, A is an upper-case letter, a a lower-case one, 9 a digit and _ a
// blank or a digit.
const char *const dateprefix = "#date/time = ";
const char *const dateshape = "Aaa Aaa _9 99:99:99 9999";
const char *const headerrest =
    "\n\n"
    "#1 tick = 23.22 milliseconds\n"
    "SAMPLERATE = 11025\n"
    "TICKSIZE = 256 #samples\n"
    "\n\nSTART\n";

bool fitsshape(unsigned char c, char shape) {
  switch (shape) {
    case 'A':
      return c >= 'A' && c <= 'Z';
    case 'a':
      return c >= 'a' && c <= 'z';
    case '9':
      return c >= '0' && c <= '9';
    case '_':
      return c == ' ' || (c >= '0' && c <= '9');
    default:
      return c == static_cast<unsigned char>(shape);
  }
}

// True when the header starts at the offset.
bool headerat(const std::string &text, size_t at) {
  std::string prefix = dateprefix, rest = headerrest;
  size_t shape = std::strlen(dateshape);
  if (text.compare(at, prefix.size(), prefix) != 0) return false;
  at += prefix.size();
  if (text.size() < at + shape) return false;
  for (size_t i = 0; i < shape; ++i)
    if (!fitsshape(static_cast<unsigned char>(text[at + i]), dateshape[i])) return false;
  return text.compare(at + shape, rest.size(), rest) == 0;
}

class DumpTest : public testing::Test {
 protected:
  TempDir dir;
  std::string path = dir.file("dump.txt");
  dumptesting::DumpSettings settings{path, 1};
  AudioFormat format{11025, 256};
};

// The event lines after the header.
std::string events(const std::string &text) {
  size_t start = text.find("START\n");
  return start == std::string::npos ? std::string() : text.substr(start + 6);
}

}  // namespace

TEST_F(DumpTest, OverwriteModeReplacesTheFile) {
  config.dump_append = 0;
  ASSERT_TRUE(writefile(path, "old contents\n"));
  {
    Dump d;
    d.start();
  }
  std::string text = readfile(path);
  EXPECT_TRUE(headerat(text, 0)) << text;
  EXPECT_EQ(text.find("old contents"), std::string::npos);
  EXPECT_EQ(text.find(stars), std::string::npos);
}

TEST_F(DumpTest, AppendModeKeepsTheFileAndMarksTheRun) {
  ASSERT_TRUE(writefile(path, "old contents\n"));
  {
    Dump d;
    d.start();
  }
  std::string text = readfile(path);
  std::string before = std::string("old contents\n") + stars;
  EXPECT_EQ(text.substr(0, before.size()), before);
  EXPECT_TRUE(headerat(text, before.size())) << text;
}

TEST_F(DumpTest, EventLines) {
  {
    Dump d;
    d.start();
    d.writenote(0, 60, 100);
    d.advancetick();
    d.advancetick();
    d.writenote(3, 60, 0);   // velocity 0 is a note off
    d.writenote(0, 0, 100);  // note 0 is not logged
    d.writenote(15, 127, 127);
    d.writecontroller(2, 1000, -8192);  // the pitch wheel
    d.writecontroller(2, 7, 100);
    EXPECT_EQ(d.getkeyspressed(), 2);
  }
  EXPECT_EQ(events(readfile(path)),
            "N 0 -> 0 60 100 \n"
            "n 2 -> 3 60 \n"
            "N 2 -> 15 127 127 \n"
            "P 2 -> 2 -8192\n"
            "C 2 -> 2 7 100\n"
            "\n# statistics: duration = 0 seconds; keyspressed = 2\n\n\n\n");
}

TEST_F(DumpTest, StatisticsLine) {
  {
    Dump d;
    d.start();
    for (int i = 0; i < 1000; ++i) d.advancetick();
    d.writenote(0, 61, 1);
  }
  // 1000 blocks of 256 samples at 11025 Hz are 23.2 seconds.
  EXPECT_EQ(events(readfile(path)),
            "N 1000 -> 0 61 1 \n"
            "\n# statistics: duration = 23 seconds; keyspressed = 1\n\n\n\n");
}

// Flushed after the 27th line and then after every 27 lines; the header
// waits in the buffer with them.
TEST_F(DumpTest, FlushPoints) {
  config.dump_append = 0;
  Dump d;
  d.start();
  auto lines = [&] {
    std::string text = readfile(path);
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  };
  const int headerlines = 8;  // newlines in the header without the asterisk line
  for (int i = 1; i <= 26; ++i) d.writenote(0, 60, 0);
  EXPECT_EQ(lines(), 0);
  d.writecontroller(0, 7, 1);
  EXPECT_EQ(lines(), headerlines + 27);
  for (int i = 1; i <= 26; ++i) d.writenote(0, 60, 1);
  EXPECT_EQ(lines(), headerlines + 27);
  d.writenote(0, 60, 1);
  EXPECT_EQ(lines(), headerlines + 54);
}

TEST_F(DumpTest, OffUnlessConfigured) {
  config.dump_notes_to_file = 0;
  {
    Dump d;
    d.start();
    d.writenote(0, 60, 100);
    d.writecontroller(0, 7, 100);
    d.advancetick();
    EXPECT_EQ(d.gettick(), 1);  // counted whether or not the dump is on
    EXPECT_EQ(d.getkeyspressed(), 0);
  }
  EXPECT_FALSE(fileexists(path));
}

TEST_F(DumpTest, UnopenableFileLeavesTheDumpOff) {
  std::string target = dir.path() + "/missing/dump.txt";
  target.copy(config.dump_file, target.size());
  config.dump_file[target.size()] = '\0';
  Dump d;
  d.start();
  d.writenote(0, 60, 100);
  EXPECT_EQ(d.getkeyspressed(), 0);
  EXPECT_FALSE(fileexists(target));
}

TEST_F(DumpTest, SecondStartChangesNothing) {
  {
    Dump d;
    d.start();
    d.writenote(0, 60, 100);
    d.start();
  }
  std::string text = readfile(path);
  EXPECT_EQ(text.find("START"), text.rfind("START"));
}

// Regression: the tick counter overflowed a signed int, undefined behaviour
// that the sanitizer run stops at.
TEST_F(DumpTest, TickWrapsAround) {
  Dump d;
  d.settick(INT_MAX);
  d.advancetick();
  EXPECT_EQ(d.gettick(), INT_MIN);
}

// Regression: at exit the global's destructor wrote and closed the file
// while other threads could still be writing to it. Each child process exits
// while two threads write notes as fast as they can; the statistics line
// must end the file. A race shows only in some runs, so there are several.
TEST_F(DumpTest, ExitWhileThreadsWrite) {
  config.dump_append = 0;
  for (int run = 0; run < 10 && !HasFailure(); ++run) {
    EXPECT_EXIT(
        {
          dump.start();
          for (int t = 0; t < 2; ++t) {
            std::thread([] {
              for (unsigned int i = 0;; ++i)
                dump.writenote(static_cast<unsigned char>(i % 16),
                               static_cast<unsigned char>(1 + i % 120),
                               static_cast<unsigned char>(1 + i % 127));
            }).detach();
          }
          usleep(10000);
          std::exit(0);
        },
        testing::ExitedWithCode(0), "");
    std::string text = readfile(path);
    // The statistics line, whole, last and only once.
    const std::string stats = "\n# statistics: duration = 0 seconds; keyspressed = ";
    size_t at = text.rfind(stats);
    ASSERT_NE(at, std::string::npos) << text.substr(text.size() > 300 ? text.size() - 300 : 0);
    EXPECT_EQ(at, text.find(stats));
    std::string tail = text.substr(at + stats.size());
    size_t digits = tail.find_first_not_of("0123456789");
    ASSERT_NE(digits, std::string::npos) << tail;
    EXPECT_GT(digits, 0u);
    EXPECT_EQ(tail.substr(digits), "\n\n\n\n") << "run " << run << ": " << tail.substr(0, 300);
  }
}
