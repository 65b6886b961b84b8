// The sequencer: the due rule and speed factor against a test clock, restarts and loading while
// playing.
#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>

#include "engine/Sequencer.h"
#include "support/TestSupport.h"

using testsupport::datafile;

namespace {

double fakenow = 0.0;
double fakeclock() {
  return fakenow;
}

struct Polled {
  int result, channel, type, par1, par2;
};

Polled poll(Sequencer &seq, int track = 0) {
  Polled p{0, -1, 99, -1, -1};
  p.result = seq.nextevent(track, p.channel, p.type, p.par1, p.par2);
  return p;
}

// sequencer_note.mid, track 0: time 0, note on 60 velocity 100, time 1440
// (96 ticks, 0.144 s), note on 60 velocity 0, time 0 (end of track).
const char *const notefile = "midi/sequencer_note.mid";

class SequencerTest : public testing::Test {
 protected:
  void SetUp() override {
    fakenow = 100.0;
    testing::internal::CaptureStdout();  // the reader's and the fetch's traces
  }
  // The failure messages went into the captured text too.
  void TearDown() override {
    std::string out = testing::internal::GetCapturedStdout();
    if (HasFailure()) std::fputs(out.c_str(), stderr);
  }

  // Starts playback at fakenow and takes the events up to the note on, at 1 ms.
  // Delays count from the start of playback.
  void playtonoteon(Sequencer &seq) {
    ASSERT_EQ(seq.loadmidifile(datafile(notefile).c_str()), 0);
    start = fakenow;
    seq.startplay();
    // Strictly later than due: nothing at the very start.
    Polled p = poll(seq);
    ASSERT_EQ(p.result, -1);
    EXPECT_EQ(p.type, 0);
    fakenow += 0.001;
    p = poll(seq);
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(p.type, MIDIEVENT_TIME);
    p = poll(seq);
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(p.type, MIDIEVENT_NOTE);
    EXPECT_EQ(p.channel, 0);
    EXPECT_EQ(p.par1, 60);
    EXPECT_EQ(p.par2, 100);
    p = poll(seq);  // the delay before the note off
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(p.type, MIDIEVENT_TIME);
    EXPECT_EQ(poll(seq).result, -1);
  }

  double start = 0.0;
};

}  // namespace

TEST_F(SequencerTest, NewSequencerGivesNothing) {
  Sequencer seq(fakeclock);
  for (int track = 0; track < NUM_MIDI_TRACKS; ++track) {
    Polled p = poll(seq, track);
    EXPECT_EQ(p.result, -1);
    EXPECT_EQ(p.type, 0);
  }
  seq.startplay();
  fakenow += 1.0;
  for (int track : {-1, 0, 15, 16}) EXPECT_EQ(poll(seq, track).result, -1) << track;
}

TEST_F(SequencerTest, NoteOffFollowsAfterItsDelay) {
  Sequencer seq(fakeclock);
  ASSERT_NO_FATAL_FAILURE(playtonoteon(seq));
  fakenow = start + 0.144 - 0.0001;
  EXPECT_EQ(poll(seq).result, -1);
  fakenow = start + 0.144 + 0.0001;
  Polled p = poll(seq);
  ASSERT_EQ(p.result, 0);
  EXPECT_EQ(p.type, MIDIEVENT_NOTE);
  EXPECT_EQ(p.par1, 60);
  EXPECT_EQ(p.par2, 0);
  EXPECT_EQ(poll(seq).type, MIDIEVENT_TIME);  // end of track
  // An exhausted track keeps giving nothing; playback goes on.
  fakenow += 10.0;
  EXPECT_EQ(poll(seq).result, -1);
  EXPECT_EQ(poll(seq).result, -1);
  EXPECT_EQ(seq.playing.load(), 1);
}

struct Speed {
  int n;
  double factor;  // 10^(n/128), written out
};

void PrintTo(const Speed &s, std::ostream *out) {
  *out << "n=" << s.n;
}

class SequencerSpeedTest : public SequencerTest, public testing::WithParamInterface<Speed> {};

TEST_P(SequencerSpeedTest, DelaysScaleByTheSpeedFactor) {
  Sequencer seq(fakeclock);
  seq.setplayspeed(GetParam().n);
  EXPECT_EQ(seq.getplayspeed(), GetParam().n);
  ASSERT_NO_FATAL_FAILURE(playtonoteon(seq));
  double delay = 0.144 * GetParam().factor;
  fakenow = start + delay * (1 - 1e-3);
  EXPECT_EQ(poll(seq).result, -1);
  fakenow = start + delay * (1 + 1e-3);
  Polled p = poll(seq);
  EXPECT_EQ(p.result, 0);
  EXPECT_EQ(p.par2, 0);
}

INSTANTIATE_TEST_SUITE_P(Factors, SequencerSpeedTest,
                         testing::Values(Speed{0, 1.0}, Speed{128, 10.0}, Speed{-128, 0.1},
                                         Speed{64, 3.1622776601683795},
                                         Speed{-64, 0.31622776601683794},
                                         Speed{1, 1.0181517217181819}),
                         [](const testing::TestParamInfo<Speed> &info) {
                           int n = info.param.n;
                           return (n < 0 ? "minus" : "plus") + std::to_string(n < 0 ? -n : n);
                         });

TEST_F(SequencerTest, StartWhilePlayingChangesNothing) {
  Sequencer seq(fakeclock);
  ASSERT_NO_FATAL_FAILURE(playtonoteon(seq));
  seq.startplay();
  // A restart would give the first time event and the note on again.
  EXPECT_EQ(poll(seq).result, -1);
  fakenow += 0.145;
  EXPECT_EQ(poll(seq).par2, 0);
}

TEST_F(SequencerTest, StopAndStartPlaysFromTheBeginning) {
  Sequencer seq(fakeclock);
  ASSERT_NO_FATAL_FAILURE(playtonoteon(seq));
  fakenow += 1.0;
  EXPECT_EQ(poll(seq).par2, 0);
  seq.stopplay();
  EXPECT_EQ(seq.playing.load(), 0);
  Polled p = poll(seq);
  EXPECT_EQ(p.result, -1);
  EXPECT_EQ(p.type, 0);
  seq.startplay();
  fakenow += 0.001;
  EXPECT_EQ(poll(seq).type, MIDIEVENT_TIME);
  p = poll(seq);
  EXPECT_EQ(p.type, MIDIEVENT_NOTE);
  EXPECT_EQ(p.par2, 100);
}

TEST_F(SequencerTest, FailedLoadKeepsThePlayLists) {
  Sequencer seq(fakeclock);
  ASSERT_EQ(seq.loadmidifile(datafile(notefile).c_str()), 0);
  EXPECT_EQ(seq.loadmidifile(datafile("midi/missing.mid").c_str()), -1);
  EXPECT_EQ(seq.loadmidifile(datafile("midi/smf_example_gen.py").c_str()), -1);
  seq.startplay();
  fakenow += 0.001;
  EXPECT_EQ(poll(seq).type, MIDIEVENT_TIME);
  EXPECT_EQ(poll(seq).par2, 100);
}

// Regression: a file loaded while playing left its play lists at their last
// node, so only the last event of each track was played.
TEST_F(SequencerTest, LoadWhilePlayingStartsAtTheFirstEvent) {
  Sequencer seq(fakeclock);
  seq.startplay();
  ASSERT_EQ(seq.loadmidifile(datafile(notefile).c_str()), 0);
  EXPECT_EQ(seq.playing.load(), 1);
  fakenow += 0.001;
  EXPECT_EQ(poll(seq).type, MIDIEVENT_TIME);
  Polled p = poll(seq);
  EXPECT_EQ(p.type, MIDIEVENT_NOTE);
  EXPECT_EQ(p.par2, 100);
}

namespace {

std::atomic<long> ticks{0};
// Every reading is a second later, so every event is due at once.
double runningclock() {
  return static_cast<double>(ticks.fetch_add(1));
}

}  // namespace

// Regression: loading a file freed the play lists while the sequencer thread
// was reading them (the sanitizer run reports the use after free).
TEST_F(SequencerTest, LoadWhileTheSequencerThreadPolls) {
  Sequencer seq(runningclock);
  ASSERT_EQ(seq.loadmidifile(datafile("midi/three_tracks.mid").c_str()), 0);
  seq.startplay();
  std::atomic<bool> stop{false};
  std::atomic<long> taken{0};
  std::thread poller([&] {
    while (!stop) {
      for (int track = 0; track < NUM_MIDI_TRACKS && seq.playing; ++track) {
        int chan, type, par1, par2;
        while (seq.nextevent(track, chan, type, par1, par2) == 0) taken++;
      }
    }
  });
  for (int i = 0; i < 500; ++i) {
    // A restart rewinds the lists, so the poller is reading them again.
    seq.stopplay();
    seq.startplay();
    ASSERT_EQ(seq.loadmidifile(datafile("midi/three_tracks.mid").c_str()), 0);
    seq.setplayspeed(i % 256 - 128);
  }
  stop = true;
  poller.join();
  EXPECT_GT(taken.load(), 0);
}

// Regression: the clock followed the time of day, which jumps when the system
// time is set.
TEST(SequencerClockTest, WallClockIsMonotonic) {
  struct timespec ts;
  ASSERT_EQ(clock_gettime(CLOCK_MONOTONIC, &ts), 0);
  double mono = static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
  EXPECT_NEAR(Sequencer::wallclock(), mono, 0.5);
  double a = Sequencer::wallclock();
  double b = Sequencer::wallclock();
  EXPECT_LE(a, b);
}
