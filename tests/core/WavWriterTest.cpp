// WAV writer: header bytes, files read back by Python, data limit and failed writes.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <string>
#include <vector>

#include "core/WavCheck.h"
#include "core/WavWriter.h"
#include "support/TestSupport.h"

namespace {

using testsupport::TempDir;
using wavcheck::readwav;
using wavcheck::WavFile;

// A sample pattern that reaches both ends of the 16-bit range.
short patternsample(int i) {
  if (i % 97 == 5) return -32768;
  if (i % 97 == 6) return 32767;
  return static_cast<short>((i * 1237) % 65536 - 32768);
}

std::vector<short> pattern(int count) {
  std::vector<short> v(count);
  for (int i = 0; i < count; ++i) v[i] = patternsample(i);
  return v;
}

void expectpattern(const WavFile &wav, int count) {
  ASSERT_EQ(static_cast<int>(wav.samples.size()), count);
  for (int i = 0; i < count; ++i) ASSERT_EQ(wav.samples[i], patternsample(i)) << "sample " << i;
}

struct HeaderCase {
  int rate;
  int channels;
  unsigned char bytes[44];
};

// Written out by hand from the RIFF/WAVE layout, for 256 frames.
const HeaderCase headercases[] = {
    {44100, 2, {'R',  'I',  'F',  'F',  0x24, 0x04, 0x00, 0x00,    // 36 + 1024
                'W',  'A',  'V',  'E',  'f',  'm',  't',  ' ',     //
                0x10, 0x00, 0x00, 0x00,                            // format chunk size 16
                0x01, 0x00, 0x02, 0x00,                            // PCM, 2 channels
                0x44, 0xAC, 0x00, 0x00,                            // 44100
                0x10, 0xB1, 0x02, 0x00,                            // 176400 bytes per second
                0x04, 0x00, 0x10, 0x00,                            // 4 bytes per frame, 16 bits
                'd',  'a',  't',  'a',  0x00, 0x04, 0x00, 0x00}},  // 1024
    {48000, 1, {'R',  'I',  'F',  'F',  0x24, 0x02, 0x00, 0x00,    // 36 + 512
                'W',  'A',  'V',  'E',  'f',  'm',  't',  ' ',     //
                0x10, 0x00, 0x00, 0x00,                            //
                0x01, 0x00, 0x01, 0x00,                            // PCM, 1 channel
                0x80, 0xBB, 0x00, 0x00,                            // 48000
                0x00, 0x77, 0x01, 0x00,                            // 96000 bytes per second
                0x02, 0x00, 0x10, 0x00,                            // 2 bytes per frame, 16 bits
                'd',  'a',  't',  'a',  0x00, 0x02, 0x00, 0x00}},  // 512
};

TEST(WavWriter, HeaderBytesMatchTheTable) {
  TempDir dir;
  for (const HeaderCase &c : headercases) {
    std::string path = dir.file("h" + std::to_string(c.channels) + ".wav");
    std::vector<short> data = pattern(256 * c.channels);
    WavWriter w;
    ASSERT_EQ(w.createfile(path.c_str(), c.rate, c.channels), 1);
    if (c.channels == 1)
      w.appendmono(256, data.data());
    else
      w.appendstereo(256, data.data());
    w.finishfile();
    EXPECT_FALSE(w.isopen());

    std::string bytes = testsupport::readfile(path);
    ASSERT_EQ(bytes.size(), 44u + 512u * c.channels);
    EXPECT_EQ(bytes.substr(0, 44), std::string(reinterpret_cast<const char *>(c.bytes), 44))
        << c.channels << " channels";
  }
}

struct RoundTripCase {
  int rate;
  int channels;
  std::vector<int> chunks;  // frames per append call
};

TEST(WavWriter, PythonReadsWhatWasWritten) {
  const RoundTripCase cases[] = {
      {22050, 1, {300, 300, 300, 100}},
      {96000, 2, {257}},
      {44100, 2, {1, 0, 2, 128}},
      {11025, 1, {}},
  };
  TempDir dir;
  int index = 0;
  for (const RoundTripCase &c : cases) {
    std::string path = dir.file("r" + std::to_string(index++) + ".wav");
    int total = 0;
    for (int n : c.chunks) total += n;
    std::vector<short> data = pattern(total * c.channels);
    {
      WavWriter w;
      ASSERT_EQ(w.createfile(path.c_str(), c.rate, c.channels), 1);
      int at = 0;
      for (int n : c.chunks) {
        if (c.channels == 1)
          w.appendmono(n, data.data() + at);
        else
          w.appendstereo(n, data.data() + at);
        at += n * c.channels;
      }
      EXPECT_EQ(w.getframes(), total);
      // The destructor finishes the file.
    }
    WavFile wav = readwav(path);
    ASSERT_TRUE(wav.ok) << path;
    EXPECT_EQ(wav.channels, c.channels);
    EXPECT_EQ(wav.rate, c.rate);
    EXPECT_EQ(wav.width, 2);
    EXPECT_EQ(wav.frames, total);
    expectpattern(wav, total * c.channels);
  }
}

TEST(WavWriter, CreatingAnotherFileFinishesTheFirst) {
  TempDir dir;
  std::vector<short> data = pattern(200);
  WavWriter w;
  ASSERT_EQ(w.createfile(dir.file("a.wav").c_str(), 8000, 2), 1);
  w.appendstereo(100, data.data());
  ASSERT_EQ(w.createfile(dir.file("b.wav").c_str(), 16000, 1), 1);
  EXPECT_EQ(w.getframes(), 0);
  w.appendmono(10, data.data());
  w.finishfile();

  WavFile a = readwav(dir.file("a.wav"));
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.channels, 2);
  EXPECT_EQ(a.rate, 8000);
  EXPECT_EQ(a.frames, 100);
  expectpattern(a, 200);
  WavFile b = readwav(dir.file("b.wav"));
  ASSERT_TRUE(b.ok);
  EXPECT_EQ(b.rate, 16000);
  EXPECT_EQ(b.frames, 10);
}

TEST(WavWriter, NothingHappensWithoutAnOpenFile) {
  std::vector<short> data = pattern(64);
  WavWriter w;
  EXPECT_FALSE(w.isopen());
  w.appendmono(32, data.data());
  w.appendstereo(32, data.data());
  EXPECT_EQ(w.getframes(), 0);
  w.finishfile();
  EXPECT_FALSE(w.isopen());
  EXPECT_EQ(w.createfile("/nonexistent/tessarovine/x.wav", 44100, 2), 0);
  EXPECT_FALSE(w.isopen());
}

// A full disk used to give a "created" file that could not even hold its header.
TEST(WavWriter, RegressionHeaderPlaceWriteFailureFailsCreate) {
  WavWriter w;
  EXPECT_EQ(w.createfile("/dev/full", 44100, 2), 0);
  EXPECT_FALSE(w.isopen());
}

// Appending mono samples to a stereo file (or frames to a mono one) used to
// count frames that were never written.
TEST(WavWriter, RegressionAppendOfTheWrongWidthWritesNothing) {
  TempDir dir;
  std::vector<short> data = pattern(512);
  WavWriter w;
  ASSERT_EQ(w.createfile(dir.file("s.wav").c_str(), 44100, 2), 1);
  w.appendstereo(10, data.data());
  w.appendmono(256, data.data() + 20);
  EXPECT_EQ(w.getframes(), 10);
  ASSERT_EQ(w.createfile(dir.file("m.wav").c_str(), 44100, 1), 1);
  w.appendstereo(256, data.data());
  EXPECT_EQ(w.getframes(), 0);
  w.finishfile();

  WavFile s = readwav(dir.file("s.wav"));
  ASSERT_TRUE(s.ok);
  EXPECT_EQ(s.frames, 10);
  expectpattern(s, 20);
  EXPECT_EQ(testsupport::readfile(dir.file("m.wav")).size(), 44u);
}

TEST(WavWriter, DataLimitLeavesRoomForTheRiffSize) {
  EXPECT_EQ(WAV_MAX_DATA_BYTES, 4294967259u);
  EXPECT_EQ(36ull + WAV_MAX_DATA_BYTES, 0xFFFFFFFFull);
  // Frames at the limit, which must fit the int frame count.
  EXPECT_EQ(WAV_MAX_DATA_BYTES / 4, 1073741814u);
  EXPECT_EQ(WAV_MAX_DATA_BYTES / 2, 2147483629u);
}

// The RIFF sizes are unsigned 32-bit; appending used to run on past them, so
// the header wrapped around.
TEST(WavWriter, RegressionAppendingStopsAtTheDataLimit) {
  struct LimitCase {
    uint32_t limit;
    int channels;
    int frames;  // frames that fit: limit / (2 * channels)
  };
  const LimitCase cases[] = {{1000, 2, 250}, {1001, 1, 500}, {1003, 2, 250}, {3, 2, 0}};
  TempDir dir;
  std::vector<short> data = pattern(2 * 1024);
  for (const LimitCase &c : cases) {
    std::string path = dir.file("l" + std::to_string(c.limit) + ".wav");
    WavWriter w(c.limit);
    ASSERT_EQ(w.createfile(path.c_str(), 44100, c.channels), 1);
    for (int block = 0; block < 4; ++block) {
      if (c.channels == 1)
        w.appendmono(256, data.data() + 256 * block);
      else
        w.appendstereo(256, data.data() + 512 * block);
    }
    EXPECT_EQ(w.getframes(), c.frames);
    w.finishfile();

    WavFile wav = readwav(path);
    ASSERT_TRUE(wav.ok) << c.limit;
    EXPECT_EQ(wav.frames, c.frames);
    expectpattern(wav, c.frames * c.channels);
    EXPECT_EQ(testsupport::readfile(path).size(), 44u + 2u * c.channels * c.frames);
  }
}

// Lowers the file size limit of the process for one scope, so that writes
// fail part way like on a full disk.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved);
    oldhandler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit lowered = saved;
    lowered.rlim_cur = bytes;
    ok = setrlimit(RLIMIT_FSIZE, &lowered) == 0;
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, oldhandler);
  }
  FileSizeLimit(const FileSizeLimit &) = delete;
  FileSizeLimit &operator=(const FileSizeLimit &) = delete;
  bool ok;

 private:
  struct rlimit saved;
  void (*oldhandler)(int);
};

// Frames that did not reach the file used to be counted, so the header
// claimed data the file lacked.
TEST(WavWriter, RegressionShortWritesAreNotCounted) {
  // Room for 250 frames and half of the next one.
  const rlim_t filebytes = 44 + 250 * 4 + 2;
  const int bigappend = 1 << 18;  // frames, far more than any stream buffer holds
  struct ShortCase {
    std::vector<int> chunks;  // frames per append call
    bool writeshort;          // the append call itself comes up short
  };
  const ShortCase cases[] = {
      {{bigappend}, true},
      {{256, 256, 256, 256}, false},  // taken by the buffer, lost when it goes out
      {{100, 1000, 100}, false},
  };
  TempDir dir;
  std::vector<short> data = pattern(2 * bigappend);
  int index = 0;
  for (const ShortCase &c : cases) {
    std::string path = dir.file("f" + std::to_string(index++) + ".wav");
    {
      FileSizeLimit limit(filebytes);
      ASSERT_TRUE(limit.ok);
      WavWriter w;
      ASSERT_EQ(w.createfile(path.c_str(), 44100, 2), 1);
      int at = 0;
      for (int n : c.chunks) {
        w.appendstereo(n, data.data() + at);
        at += 2 * n;
      }
      // Only what the stream took counts, even before the file is finished.
      if (c.writeshort) {
        EXPECT_LT(w.getframes(), bigappend) << path;
      }
      w.finishfile();
      EXPECT_LE(w.getframes(), 250);
    }
    std::string bytes = testsupport::readfile(path);
    EXPECT_EQ(bytes.size(), filebytes);
    WavFile wav = readwav(path);
    ASSERT_TRUE(wav.ok) << path;
    EXPECT_EQ(wav.frames, 250) << path;
    expectpattern(wav, 500);
  }
}

}  // namespace
