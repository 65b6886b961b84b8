// WAV recorder: state sequences, the existing-file rule and sample conversion.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/WavCheck.h"
#include "core/WavRecorder.h"
#include "core/globals.h"
#include "support/AllocationCount.h"
#include "support/TestSupport.h"

namespace {

using testsupport::TempDir;
using wavcheck::readwav;
using wavcheck::WavFile;

const int BLOCK = 64;

class WavRecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedrate = SAMPLE_RATE;
    savedsize = SOUND_BUFFER_SIZE;
    SAMPLE_RATE = 32000;
    SOUND_BUFFER_SIZE = BLOCK;
  }
  void TearDown() override {
    SAMPLE_RATE = savedrate;
    SOUND_BUFFER_SIZE = savedsize;
  }

 private:
  int savedrate = 0;
  int savedsize = 0;
};

// Block k holds left (64k + i) / 1024 and right the negative, exact in float.
void fillblock(int k, std::vector<float> &left, std::vector<float> &right) {
  left.resize(BLOCK);
  right.resize(BLOCK);
  for (int i = 0; i < BLOCK; ++i) {
    left[i] = static_cast<float>(64 * k + i) / 1024.0f;
    right[i] = -left[i];
  }
}

// trunc(x * 32767) of that block, by integer division.
void expectblock(const WavFile &wav, int frameat, int k) {
  for (int i = 0; i < BLOCK; ++i) {
    int v = (64 * k + i) * 32767 / 1024;
    ASSERT_EQ(wav.samples[2 * (frameat + i)], v) << "block " << k << " frame " << i;
    ASSERT_EQ(wav.samples[2 * (frameat + i) + 1], -v) << "block " << k << " frame " << i;
  }
}

// What the master's render does with the recorder after each block.
void render(WavRecorder &rec, int k) {
  std::vector<float> left, right;
  fillblock(k, left, right);
  if (rec.iscapturing()) rec.capturebuffer(left.data(), right.data());
}

TEST_F(WavRecorderTest, StateSequence) {
  TempDir dir;
  std::string path = dir.file("rec.wav");
  WavRecorder rec;
  EXPECT_EQ(rec.getstatus(), 0);
  render(rec, 0);
  rec.notifynoteon();  // idle: ignored
  EXPECT_FALSE(rec.iscapturing());

  ASSERT_EQ(rec.openfile(path.c_str(), 0), 0);
  EXPECT_EQ(rec.getstatus(), 1);
  rec.notifynoteon();  // file open, not recording: ignored
  render(rec, 1);
  EXPECT_FALSE(rec.iscapturing());

  rec.beginrecording();
  EXPECT_EQ(rec.getstatus(), 2);
  EXPECT_FALSE(rec.iscapturing());
  render(rec, 2);  // waiting for a note
  rec.notifynoteon();
  EXPECT_TRUE(rec.iscapturing());
  render(rec, 3);
  render(rec, 4);

  rec.pauserecording();
  EXPECT_EQ(rec.getstatus(), 0);
  EXPECT_FALSE(rec.iscapturing());
  render(rec, 5);
  rec.notifynoteon();
  render(rec, 6);

  rec.beginrecording();  // resumes into the same file, again after a note
  render(rec, 7);
  rec.notifynoteon();
  render(rec, 8);

  rec.endrecording();
  EXPECT_EQ(rec.getstatus(), 0);
  EXPECT_FALSE(rec.iscapturing());
  render(rec, 9);

  WavFile wav = readwav(path);
  ASSERT_TRUE(wav.ok);
  EXPECT_EQ(wav.channels, 2);
  EXPECT_EQ(wav.rate, 32000);
  EXPECT_EQ(wav.width, 2);
  ASSERT_EQ(wav.frames, 3 * BLOCK);
  ASSERT_EQ(wav.samples.size(), 6u * BLOCK);
  expectblock(wav, 0, 3);
  expectblock(wav, BLOCK, 4);
  expectblock(wav, 2 * BLOCK, 8);
}

TEST_F(WavRecorderTest, RecordingWithoutANoteWritesNothing) {
  TempDir dir;
  std::string path = dir.file("silent.wav");
  WavRecorder rec;
  ASSERT_EQ(rec.openfile(path.c_str(), 0), 0);
  rec.beginrecording();
  for (int k = 0; k < 5; ++k) render(rec, k);
  rec.endrecording();
  WavFile wav = readwav(path);
  ASSERT_TRUE(wav.ok);
  EXPECT_EQ(wav.frames, 0);
  EXPECT_EQ(testsupport::readfile(path).size(), 44u);
}

TEST_F(WavRecorderTest, DestructorFinishesTheFile) {
  TempDir dir;
  std::string path = dir.file("scoped.wav");
  {
    WavRecorder rec;
    ASSERT_EQ(rec.openfile(path.c_str(), 0), 0);
    rec.beginrecording();
    rec.notifynoteon();
    render(rec, 1);
    render(rec, 2);
  }
  WavFile wav = readwav(path);
  ASSERT_TRUE(wav.ok);
  ASSERT_EQ(wav.frames, 2 * BLOCK);
  expectblock(wav, 0, 1);
  expectblock(wav, BLOCK, 2);
}

TEST_F(WavRecorderTest, OpenFileRespectsAnExistingFile) {
  TempDir dir;
  std::string path = dir.file("keep.wav");
  std::string original("not a wave file\0\x01\xff", 18);
  ASSERT_TRUE(testsupport::writefile(path, original));

  WavRecorder rec;
  EXPECT_EQ(rec.openfile(path.c_str(), 0), 1);
  EXPECT_EQ(rec.getstatus(), 0);
  EXPECT_EQ(testsupport::readfile(path), original);
  EXPECT_EQ(rec.openfile(dir.path().c_str(), 0), 1);  // a directory exists too

  EXPECT_EQ(rec.openfile(path.c_str(), 1), 0);
  EXPECT_EQ(rec.getstatus(), 1);
  rec.endrecording();
  WavFile wav = readwav(path);
  ASSERT_TRUE(wav.ok);
  EXPECT_EQ(wav.frames, 0);

  WavRecorder other;
  EXPECT_EQ(other.openfile(dir.file("missing/x.wav").c_str(), 1), 2);
  EXPECT_EQ(other.getstatus(), 0);
}

// Converting NaN or a value beyond int used to be undefined; now every
// value is clamped in double first and NaN records as silence.
TEST_F(WavRecorderTest, RegressionCaptureClampsBeforeConverting) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct CaptureCase {
    float x;
    int left;   // trunc(x * 32767) clamped to -32768..32767, worked by hand
    int right;  // the same for -x
  };
  const CaptureCase cases[] = {
      {1.5f, 32767, -32768},      // 49150.5 and -49150.5 clamp
      {-1.5f, -32768, 32767},     //
      {-1.0f, -32767, 32767},     // -1 keeps its symmetric value
      {1.0f, 32767, -32767},      //
      {0.99999f, 32766, -32766},  // 32766.67 truncates toward zero
      {-0.5f, -16383, 16383},     // -16383.5 truncates toward zero
      {nan, 0, 0},                //
      {1e10f, 32767, -32768},     //
      {inf, 32767, -32768},       //
      {0.0f, 0, 0},               //
      {1.0f / 32767.0f, 0, 0},    // 0.99999999907 as a float, truncates to 0
      {2.0f / 32767.0f, 1, -1},   // 1.99999999814 as a float, truncates to 1
  };
  const int count = sizeof(cases) / sizeof(cases[0]);
  std::vector<float> left(BLOCK, 0.0f), right(BLOCK, 0.0f);
  for (int i = 0; i < count; ++i) {
    left[i] = cases[i].x;
    right[i] = -cases[i].x;
  }

  TempDir dir;
  std::string path = dir.file("table.wav");
  {
    WavRecorder rec;
    ASSERT_EQ(rec.openfile(path.c_str(), 0), 0);
    rec.beginrecording();
    rec.notifynoteon();
    rec.capturebuffer(left.data(), right.data());
    rec.endrecording();
  }
  WavFile wav = readwav(path);
  ASSERT_TRUE(wav.ok);
  ASSERT_EQ(wav.frames, BLOCK);
  for (int i = 0; i < count; ++i) {
    EXPECT_EQ(wav.samples[2 * i], cases[i].left) << "x = " << cases[i].x;
    EXPECT_EQ(wav.samples[2 * i + 1], cases[i].right) << "x = " << -cases[i].x;
  }
  for (int i = count; i < BLOCK; ++i) EXPECT_EQ(wav.samples[2 * i], 0);
}

// The master captures each block on the audio thread.
TEST_F(WavRecorderTest, CaptureDoesNotAllocate) {
  TempDir dir;
  std::string path = dir.file("alloc.wav");
  std::vector<float> left, right;
  fillblock(3, left, right);
  WavRecorder rec;
  ASSERT_EQ(rec.openfile(path.c_str(), 0), 0);
  rec.beginrecording();
  if (!testsupport::startallocationcount()) GTEST_SKIP() << "no allocation hooks in this build";
  rec.notifynoteon();
  // Enough blocks for the stream's buffer to go out many times.
  for (int k = 0; k < 500 && rec.iscapturing(); ++k) rec.capturebuffer(left.data(), right.data());
  EXPECT_EQ(testsupport::stopallocationcount(), 0);
  rec.endrecording();
  WavFile wav = readwav(path);
  ASSERT_TRUE(wav.ok);
  EXPECT_EQ(wav.frames, 500 * BLOCK);
}

// Regression: the recorder sized its block at construction but took the
// block size (and the file's rate) from the globals again, so a larger block
// size read past the master's blocks and wrote past its own.
TEST_F(WavRecorderTest, RegressionKeepsTheBlockSizeAndRateItWasBuiltWith) {
  TempDir dir;
  std::string path = dir.file("own.wav");
  WavRecorder rec;  // 32000 Hz, 64 frames
  SOUND_BUFFER_SIZE = 256;
  SAMPLE_RATE = 48000;
  ASSERT_EQ(rec.openfile(path.c_str(), 0), 0);
  rec.beginrecording();
  rec.notifynoteon();
  for (int k = 0; k < 3; ++k) render(rec, k);
  rec.endrecording();
  WavFile wav = readwav(path);
  ASSERT_TRUE(wav.ok);
  EXPECT_EQ(wav.rate, 32000);
  ASSERT_EQ(wav.frames, 3 * BLOCK);
  for (int k = 0; k < 3; ++k) expectblock(wav, k * BLOCK, k);
}

}  // namespace
