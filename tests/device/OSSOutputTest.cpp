// The OSS output: the bytes written to a device, and the pacing by the clock without one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/Config.h"
#include "device/OSSOutput.h"
#include "support/AudioFormat.h"
#include "support/TestSupport.h"

using testsupport::AudioFormat;
using testsupport::shellquote;
using testsupport::TempDir;

namespace {

// Points the configured playback device somewhere for one test.
class DeviceSetting {
 public:
  explicit DeviceSetting(const std::string &path) : old(config.linux_oss_wave_out_dev) {
    config.linux_oss_wave_out_dev = new char[path.size() + 1];
    std::memcpy(config.linux_oss_wave_out_dev, path.c_str(), path.size() + 1);
  }
  ~DeviceSetting() {
    delete[] config.linux_oss_wave_out_dev;
    config.linux_oss_wave_out_dev = old;
  }
  DeviceSetting(const DeviceSetting &) = delete;
  DeviceSetting &operator=(const DeviceSetting &) = delete;

 private:
  char *old;
};

// The file as little-endian signed 16-bit values, read by Python's struct.
std::vector<int> readsamples(const std::string &path) {
  static const char script[] =
      "import struct, sys\n"
      "d = open(sys.argv[1], 'rb').read()\n"
      "print(len(d))\n"
      "print(' '.join(map(str, struct.unpack('<%dh' % (len(d) // 2), d))))\n";
  testsupport::CommandResult r =
      testsupport::run("/usr/bin/python3 -c " + shellquote(script) + " " + shellquote(path));
  std::vector<int> values;
  if (r.status != 0) return values;
  std::istringstream in(r.output);
  size_t bytes = 0;
  in >> bytes;
  int v;
  while (in >> v) values.push_back(v);
  if (values.size() * 2 != bytes) values.clear();
  return values;
}

const float nan = std::numeric_limits<float>::quiet_NaN();
const float inf = std::numeric_limits<float>::infinity();

// Samples and what the device must get for them: x * 32767 in double,
// truncated toward zero, overload clipped to +-32767 (not -32768).
struct Conversion {
  float sample;
  int value;
} const conversions[] = {
    {0.0f, 0},         {1.0f, 32767},       {-1.0f, -32767}, {1.5f, 32767},
    {-1.5f, -32767},   {0.5f, 16383},       {-0.5f, -16383}, {0.25f, 8191},
    {0.1f, 3276},      {-0.1f, -3276},      {1e-5f, 0},      {-1e-5f, 0},
    {0.99999f, 32766}, {-0.99999f, -32766}, {inf, 32767},    {-inf, -32767},
    {1e30f, 32767},    {-1e30f, -32767},    {nan, 0},        {-nan, 0},
};
const int conversioncount = sizeof(conversions) / sizeof(conversions[0]);

class OSSOutputFormatTest : public ::testing::TestWithParam<std::pair<int, int>> {};

// Two blocks go out interleaved, left first, each value by the table; the
// right channel carries the table backwards.
TEST_P(OSSOutputFormatTest, RegularFileGetsInterleavedLittleEndianSamples) {
  AudioFormat format(GetParam().first, GetParam().second);
  const int n = SOUND_BUFFER_SIZE;
  TempDir dir;
  std::string path = dir.file("dsp");
  ASSERT_TRUE(testsupport::writefile(path, ""));
  std::vector<int> want;
  {
    DeviceSetting device(path);
    OSSOutput out;
    ASSERT_TRUE(out.hasdevice());
    for (int block = 0; block < 2; ++block) {
      std::vector<float> left(n), right(n);
      for (int i = 0; i < n; ++i) {
        int k = (i + block) % conversioncount;
        left[i] = conversions[k].sample;
        right[i] = conversions[conversioncount - 1 - k].sample;
        want.push_back(conversions[k].value);
        want.push_back(conversions[conversioncount - 1 - k].value);
      }
      out.writebuffer(left.data(), right.data());
    }
  }
  std::vector<int> got = readsamples(path);
  ASSERT_EQ(got.size(), want.size()) << "Python could not read " << path;
  EXPECT_EQ(got, want);
}

INSTANTIATE_TEST_SUITE_P(Formats, OSSOutputFormatTest,
                         ::testing::Values(std::make_pair(11025, 256), std::make_pair(44100, 256),
                                           std::make_pair(48000, 64), std::make_pair(44100, 2)));

// NaN used to reach the int conversion, which is undefined for it.
TEST(OSSOutputTest, NaNSampleIsWrittenAsSilence) {
  AudioFormat format(44100, 4);
  TempDir dir;
  std::string path = dir.file("dsp");
  ASSERT_TRUE(testsupport::writefile(path, ""));
  {
    DeviceSetting device(path);
    OSSOutput out;
    const float left[4] = {nan, 0.5f, -nan, nan};
    const float right[4] = {-0.5f, nan, nan, 1.0f};
    out.writebuffer(left, right);
  }
  EXPECT_EQ(readsamples(path), (std::vector<int>{0, -16383, 16383, 0, 0, 0, 0, 32767}));
}

TEST(OSSOutputTest, DeviceThatDoesNotOpenIsReported) {
  TempDir dir;
  std::string path = dir.file("no/such/dsp");
  DeviceSetting device(path);
  testing::internal::CaptureStderr();
  OSSOutput out;
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR - I can't open the " + path + ".\n");
  EXPECT_FALSE(out.hasdevice());
}

// A fake clock: time moves only by the sleeps of the output, or by advance().
int64_t &fakenow() {
  static int64_t t = 0;
  return t;
}
std::vector<int64_t> &sleeps() {
  static std::vector<int64_t> s;
  return s;
}
int64_t readfake() {
  return fakenow();
}
void sleepfake(int64_t usec) {
  sleeps().push_back(usec);
  fakenow() += usec;
}

class PacingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fakenow() = 5000000000LL;  // well away from zero, which marks "no deadline yet"
    sleeps().clear();
    device.reset(new DeviceSetting(dir.file("none")));
  }

  // An output without a device on the fake clock; quiet about the missing device.
  std::unique_ptr<OSSOutput> makeoutput() {
    testing::internal::CaptureStderr();
    std::unique_ptr<OSSOutput> out(new OSSOutput);
    testing::internal::GetCapturedStderr();
    out->setclock(readfake, sleepfake);
    return out;
  }

  void writeblock(OSSOutput &out) {
    std::vector<float> block(static_cast<size_t>(SOUND_BUFFER_SIZE), 0.25f);
    out.writebuffer(block.data(), block.data());
  }

  TempDir dir;
  std::unique_ptr<DeviceSetting> device;
};

struct PacingCase {
  int buffersize, rate;
  int64_t duration;  // whole microseconds of one block, worked out by hand
};

void PrintTo(const PacingCase &c, std::ostream *os) {
  *os << c.buffersize << " at " << c.rate;
}

class PacingTableTest : public PacingTest, public ::testing::WithParamInterface<PacingCase> {};

// A loop that renders at once: the first block sets the deadline one block
// ahead; every later one sleeps until 10 ms before its deadline, and the
// deadlines lie one block apart. Nothing is late.
TEST_P(PacingTableTest, FastLoopSleepsUntilTenMillisecondsBeforeEachDeadline) {
  const PacingCase c = GetParam();
  AudioFormat format(c.rate, c.buffersize);
  std::unique_ptr<OSSOutput> out = makeoutput();
  EXPECT_EQ(out->blockduration(), c.duration);
  const int64_t start = fakenow();
  testing::internal::CaptureStderr();
  writeblock(*out);
  EXPECT_TRUE(sleeps().empty());
  EXPECT_EQ(out->deadline(), start + c.duration);
  for (int k = 2; k <= 6; ++k) {
    int64_t due = out->deadline();
    writeblock(*out);
    EXPECT_EQ(fakenow(), due - 10000) << "block " << k;
    EXPECT_EQ(out->deadline(), start + k * c.duration) << "block " << k;
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_EQ(sleeps().size(), 5u);
  EXPECT_EQ(sleeps()[0], c.duration - 10000);
  for (size_t i = 1; i < sleeps().size(); ++i) EXPECT_EQ(sleeps()[i], c.duration);
}

INSTANTIATE_TEST_SUITE_P(Sizes, PacingTableTest,
                         ::testing::Values(PacingCase{256, 11025, 23219},
                                           PacingCase{2148, 44100, 48707},
                                           PacingCase{8192, 4000, 2048000}));

// 2148 * 1000000 passes the int range: the block's duration came out
// negative and every block was "too late", so the audio thread never slept.
TEST_F(PacingTest, LargeBlockDurationIsComputedInSixtyFourBits) {
  AudioFormat format(44100, 2148);
  std::unique_ptr<OSSOutput> out = makeoutput();
  EXPECT_EQ(out->blockduration(), 48707);
  testing::internal::CaptureStderr();
  for (int k = 0; k < 4; ++k) writeblock(*out);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(sleeps().size(), 3u);
}

TEST_F(PacingTest, LateBlockWarnsOnceAndResynchronises) {
  AudioFormat format(11025, 256);
  std::unique_ptr<OSSOutput> out = makeoutput();
  testing::internal::CaptureStderr();
  writeblock(*out);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the first block is never late";
  int64_t due = out->deadline();
  fakenow() = due + 12345;
  testing::internal::CaptureStderr();
  writeblock(*out);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "WARNING - too late\n");
  EXPECT_TRUE(sleeps().empty());
  EXPECT_EQ(out->deadline(), fakenow() + 23219);
  testing::internal::CaptureStderr();
  writeblock(*out);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(sleeps(), (std::vector<int64_t>{23219 - 10000}));
}

// Within the margin (0 .. 10 ms left) the block goes without a sleep, on time.
TEST_F(PacingTest, BlockWithinTheMarginDoesNotSleep) {
  AudioFormat format(11025, 256);
  std::unique_ptr<OSSOutput> out = makeoutput();
  writeblock(*out);
  for (int64_t left : {int64_t(10000), int64_t(1), int64_t(0)}) {
    int64_t due = out->deadline();
    fakenow() = due - left;
    testing::internal::CaptureStderr();
    writeblock(*out);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << left;
    EXPECT_EQ(out->deadline(), due + 23219) << left;
  }
  EXPECT_TRUE(sleeps().empty());
}

int64_t monotonicusec() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

// The own clock is the monotonic one (a wall clock would be decades ahead of
// it), and its sleep lasts at least until 10 ms before the deadline.
TEST(OSSOutputTest, OwnClockIsMonotonicAndSleeps) {
  AudioFormat format(44100, 2205);  // 50 ms blocks
  TempDir dir;
  DeviceSetting device(dir.file("none"));
  testing::internal::CaptureStderr();
  OSSOutput out;
  testing::internal::GetCapturedStderr();
  std::vector<float> block(2205, 0.0f);
  int64_t before = monotonicusec();
  out.writebuffer(block.data(), block.data());
  int64_t after = monotonicusec();
  EXPECT_GE(out.deadline(), before + 50000);
  EXPECT_LE(out.deadline(), after + 50000);
  int64_t due = out.deadline();
  out.writebuffer(block.data(), block.data());
  EXPECT_GE(monotonicusec(), due - 10000);
}

// A FIFO whose reader is open gets the blocks as they are written.
TEST(OSSOutputTest, FifoReaderGetsTheBlocks) {
  AudioFormat format(11025, 64);
  TempDir dir;
  std::string path = dir.file("fifo");
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  DeviceSetting device(path);
  OSSOutput out;
  ASSERT_TRUE(out.hasdevice());
  std::vector<float> left(64, 0.5f), right(64, -1.0f);
  out.writebuffer(left.data(), right.data());
  std::vector<short> got(128);
  ASSERT_EQ(read(reader, got.data(), 256), 256);
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(got[2 * i], 16383);
    EXPECT_EQ(got[2 * i + 1], -32767);
  }
  close(reader);
}

// Once the reader of a FIFO went away, a write raised SIGPIPE, whose default
// action ended the program.
TEST(OSSOutputTest, ReaderThatGoesAwayDoesNotEndTheProgram) {
  AudioFormat format(11025, 64);
  signal(SIGPIPE, SIG_DFL);
  TempDir dir;
  std::string path = dir.file("fifo");
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  DeviceSetting device(path);
  OSSOutput out;
  ASSERT_TRUE(out.hasdevice());
  close(reader);
  std::vector<float> block(64, 0.1f);
  out.writebuffer(block.data(), block.data());
  out.writebuffer(block.data(), block.data());
  SUCCEED() << "still running";
}

// A write that fails at once used to return at once, every block: the audio
// thread then spun at real-time priority. It is paced like a missing device.
TEST_F(PacingTest, FailedWriteIsPacedInsteadOfSpinning) {
  AudioFormat format(11025, 256);
  std::string path = dir.file("fifo");
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  DeviceSetting fifo(path);
  OSSOutput out;
  ASSERT_TRUE(out.hasdevice());
  out.setclock(readfake, sleepfake);
  close(reader);
  testing::internal::CaptureStderr();
  for (int k = 0; k < 4; ++k) writeblock(out);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(sleeps(), (std::vector<int64_t>{23219 - 10000, 23219, 23219}));
}

// Only what refuses the rate is paced by the clock: a sound device's blocking
// write is its pace, and a second pace on top would make it late.
TEST(OSSOutputTest, OnlyADeviceThatRefusesTheRateIsPacedByTheClock) {
  const struct {
    int speedresult;
    bool byclock;
  } cases[] = {{-1, true}, {-2, true}, {0, false}, {1, false}};
  for (const auto &c : cases)
    EXPECT_EQ(OSSOutput::pacesbyclock(c.speedresult), c.byclock) << c.speedresult;
}

enum DeviceKind { RegularFile, Fifo, NullDevice };

struct WriterCase {
  DeviceKind kind;
  int rate, buffersize;
  int64_t duration;  // whole microseconds of one block, worked out by hand
};

void PrintTo(const WriterCase &c, std::ostream *os) {
  static const char *const names[] = {"regular file", "FIFO", "/dev/null"};
  *os << names[c.kind] << ", " << c.buffersize << " at " << c.rate;
}

class ClockPacedDeviceTest : public PacingTest, public ::testing::WithParamInterface<WriterCase> {};

// These take every write at once: with the blocking write as the only pace
// the audio thread spun, and a FIFO's reader or a file got hours of audio in
// seconds. Every block still goes out, and a loop that renders at once is held
// to the clock: after k blocks the clock stands 10 ms before the deadline
// k-1 blocks after the start, or at the start while that is earlier.
TEST_P(ClockPacedDeviceTest, EveryBlockGoesOutAndTheClockPacesThem) {
  const WriterCase c = GetParam();
  AudioFormat format(c.rate, c.buffersize);
  const int blocks = 20;
  const size_t blockbytes = 4 * static_cast<size_t>(c.buffersize);
  std::string path = c.kind == NullDevice ? "/dev/null" : dir.file("dsp");
  int reader = -1;
  if (c.kind == RegularFile) {
    ASSERT_TRUE(testsupport::writefile(path, ""));
  } else if (c.kind == Fifo) {
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
  }
  size_t got = 0;
  {
    DeviceSetting device(path);
    OSSOutput out;
    ASSERT_TRUE(out.hasdevice());
    EXPECT_TRUE(out.pacedbyclock());
    out.setclock(readfake, sleepfake);
    const int64_t start = fakenow();
    testing::internal::CaptureStderr();
    for (int k = 0; k < blocks; ++k) writeblock(out);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "nothing is late";
    EXPECT_EQ(out.deadline(), start + blocks * c.duration);
    EXPECT_EQ(fakenow(), std::max(start, start + (blocks - 1) * c.duration - 10000));
    EXPECT_FALSE(sleeps().empty());
    if (reader >= 0) {
      std::vector<char> buf(blocks * blockbytes + 1);
      ssize_t n = read(reader, buf.data(), buf.size());
      if (n > 0) got = static_cast<size_t>(n);
    }
  }
  if (reader >= 0) close(reader);
  if (c.kind == RegularFile) {
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    got = static_cast<size_t>(st.st_size);
  }
  if (c.kind != NullDevice) {
    EXPECT_EQ(got, blocks * blockbytes);
  }
}

INSTANTIATE_TEST_SUITE_P(Devices, ClockPacedDeviceTest,
                         ::testing::Values(WriterCase{RegularFile, 11025, 256, 23219},
                                           WriterCase{RegularFile, 44100, 256, 5804},
                                           WriterCase{RegularFile, 48000, 64, 1333},
                                           WriterCase{Fifo, 11025, 256, 23219},
                                           WriterCase{Fifo, 44100, 256, 5804},
                                           WriterCase{Fifo, 48000, 64, 1333},
                                           WriterCase{NullDevice, 11025, 256, 23219},
                                           WriterCase{NullDevice, 44100, 256, 5804},
                                           WriterCase{NullDevice, 48000, 64, 1333}));

}  // namespace
