// The MIDI file reader: the published example, mido-written files and malformed input.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "MidiRecords.h"
#include "engine/MIDIFile.h"
#include "engine/MidiTrackStore.h"
#include "support/BadDataFiles.h"
#include "support/TestSupport.h"

using miditest::Record;
using miditest::RecordStore;
using testsupport::asbyte;
using testsupport::BadDataFile;
using testsupport::datafile;
using testsupport::LOAD_TIMEOUT;
using testsupport::makebaddatafiles;
using testsupport::resultwithin;
using testsupport::TempDir;
using testsupport::writefile;

namespace {

std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s += static_cast<char>(b);
  return s;
}

std::string be32(unsigned int v) {
  return bytes({static_cast<int>(v >> 24 & 0xFF), static_cast<int>(v >> 16 & 0xFF),
                static_cast<int>(v >> 8 & 0xFF), static_cast<int>(v & 0xFF)});
}

std::string header(int ntracks, unsigned int length = 6) {
  std::string h = "MThd" + be32(length) + bytes({0, 1, ntracks >> 8, ntracks & 0xFF, 0, 96});
  if (length > 6) h += std::string(length - 6, '\0');
  return h;
}

std::string track(const std::string &body) {
  return "MTrk" + be32(body.size()) + body;
}

const std::string endoftrack = bytes({0x00, 0xFF, 0x2F, 0x00});

struct Parsed {
  int load;
  int parse;
  std::string trace;
};

// Loads and parses the file's bytes into the store; the trace is kept.
Parsed parsebytes(const std::string &data, RecordStore &store) {
  TempDir dir;
  std::string path = dir.file("input.mid");
  EXPECT_TRUE(writefile(path, data));
  MIDIFile reader;
  testing::internal::CaptureStdout();
  Parsed p{reader.loadfile(path.c_str()), -2, ""};
  if (p.load == 0) p.parse = reader.parsemidifile(&store);
  p.trace = testing::internal::GetCapturedStdout();
  return p;
}

Parsed parsefile(const std::string &path, RecordStore &store) {
  MIDIFile reader;
  testing::internal::CaptureStdout();
  Parsed p{reader.loadfile(path.c_str()), -2, ""};
  if (p.load == 0) p.parse = reader.parsemidifile(&store);
  p.trace = testing::internal::GetCapturedStdout();
  return p;
}

Record timeev(int ticks) {
  return {0, ticks * 15, 0, MIDIEVENT_TIME, 0, 0};
}
Record note(int chan, int n, int vel) {
  return {0, 0, chan, MIDIEVENT_NOTE, n, vel};
}

}  // namespace

// The format-0 example of the Standard MIDI File 1.0 document. Expected list
// derived by hand from its listing: a time event per MIDI event (ticks * 15),
// a note event after each note on or off; the program changes and meta
// events give only their time events.
TEST(MIDIFileTest, PublishedFormat0Example) {
  RecordStore store;
  Parsed p = parsefile(datafile("midi/smf_example.mid"), store);
  ASSERT_EQ(p.load, 0);
  ASSERT_EQ(p.parse, 0) << p.trace;
  std::vector<Record> expected = {
      timeev(0),                     // FF 58 time signature
      timeev(0),                     // FF 51 tempo
      timeev(0),                     // C0 05
      timeev(0),                     // C1 2E
      timeev(0),                     // C2 46
      timeev(0),   note(2, 48, 96),  // 92 30 60
      timeev(0),   note(2, 60, 96),  // 3C 60, running status
      timeev(96),  note(1, 67, 64),  // 91 43 40
      timeev(96),  note(0, 76, 32),  // 90 4C 20
      timeev(192), note(2, 48, 0),   // 82 30 40 after a two-byte delta
      timeev(0),   note(2, 60, 0),   // 3C 40, running status
      timeev(0),   note(1, 67, 0),   // 81 43 40
      timeev(0),   note(0, 76, 0),   // 80 4C 40
      timeev(0),                     // FF 2F 00
  };
  EXPECT_EQ(miditest::recordlists(store), expected);
  EXPECT_NE(p.trace.find("format 0\nntracks 1\ndivision 96\n"), std::string::npos) << p.trace;
  EXPECT_NE(p.trace.find("CURRENT File position is = 0x51\n\nMIDI file succesfully parsed.\n"),
            std::string::npos)
      << p.trace;
}

// Regression: the last byte of the file used to count as an overrun, so a
// file whose last track ends at the end of the file was refused.
TEST(MIDIFileTest, TrackEndingAtEndOfFileIsRead) {
  RecordStore store;
  Parsed p = parsebytes(header(1) + track(bytes({0x00, 0x90, 0x3C, 0x40}) + endoftrack), store);
  ASSERT_EQ(p.load, 0);
  EXPECT_EQ(p.parse, 0) << p.trace;
  std::vector<Record> expected = {timeev(0), note(0, 60, 64), timeev(0)};
  EXPECT_EQ(miditest::recordlists(store), expected);
}

class MidoFixtureTest : public testing::TestWithParam<const char *> {};

// Files written by mido; the lists were derived from mido's messages.
TEST_P(MidoFixtureTest, GivesTheGeneratedLists) {
  std::string name = GetParam();
  std::vector<Record> expected;
  ASSERT_NO_FATAL_FAILURE(miditest::readexpected(datafile("midi/" + name + ".txt"), expected));
  RecordStore store;
  Parsed p = parsefile(datafile("midi/" + name + ".mid"), store);
  ASSERT_EQ(p.load, 0);
  ASSERT_EQ(p.parse, 0) << p.trace;
  EXPECT_EQ(miditest::recordlists(store), expected);
}

INSTANTIATE_TEST_SUITE_P(Files, MidoFixtureTest,
                         testing::Values("running_status", "two_byte_delta", "three_tracks",
                                         "sequencer_note", "sixteen_tracks"));

TEST(MIDIFileTest, SixteenTracksReadFifteen) {
  RecordStore store;
  Parsed p = parsefile(datafile("midi/sixteen_tracks.mid"), store);
  ASSERT_EQ(p.parse, 0) << p.trace;
  for (int t = 0; t < 15; ++t) EXPECT_NE(store.miditrack[t].record.first, nullptr) << t;
  EXPECT_EQ(store.miditrack[15].record.first, nullptr);
  EXPECT_EQ(store.miditrack[15].record.size, 0);
}

struct Malformed {
  const char *what;
  std::string data;
  const char *trace;  // a line the trace must hold, or null
};

void PrintTo(const Malformed &m, std::ostream *out) {
  *out << m.what;
}

class MalformedTest : public testing::TestWithParam<Malformed> {};

TEST_P(MalformedTest, IsRefused) {
  RecordStore store;
  Parsed p = parsebytes(GetParam().data, store);
  ASSERT_EQ(p.load, 0);
  EXPECT_EQ(p.parse, -1) << p.trace;
  if (GetParam().trace != nullptr) {
    EXPECT_NE(p.trace.find(GetParam().trace), std::string::npos) << p.trace;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, MalformedTest,
    testing::Values(
        Malformed{"header length 7", header(1, 7) + track(endoftrack), nullptr},
        Malformed{"no MTrk", header(1) + "MTrx" + be32(4) + endoftrack, nullptr},
        Malformed{"garbage between tracks", header(2) + track(endoftrack) + "x" + track(endoftrack),
                  nullptr},
        Malformed{"second track missing", header(2) + track(endoftrack), nullptr},
        Malformed{"data byte first", header(1) + track(bytes({0x00, 0x3C, 0x40}) + endoftrack),
                  "UNKNOWN message! 0x0\n"},
        Malformed{"system common status",
                  header(1) + track(bytes({0x00, 0xF2, 0x01, 0x02}) + endoftrack),
                  "UNKNOWN message! 0xf2\n"},
        Malformed{"event past its track",
                  header(1) + "MTrk" + be32(3) + bytes({0x00, 0x90, 0x3C, 0x40}) + endoftrack,
                  nullptr},
        Malformed{"truncated varlen",
                  header(1) + "MTrk" + be32(10) + bytes({0x00, 0x90, 0x3C, 0x40, 0x81}), nullptr},
        Malformed{"truncated note", header(1) + "MTrk" + be32(10) + bytes({0x00, 0x90, 0x3C}),
                  nullptr},
        Malformed{"truncated track length", header(1) + "MTrk" + bytes({0x00, 0x00}), nullptr},
        Malformed{
            "huge F7 length",
            header(1) + track(bytes({0x00, 0xF7, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F, 0x01}) + endoftrack),
            nullptr},
        Malformed{"sysex without its end", header(1) + track(bytes({0x00, 0xF0, 0x01, 0x02})),
                  nullptr},
        Malformed{"meta longer than the data",
                  header(1) + track(bytes({0x00, 0xFF, 0x01, 0x7F, 0x41})), nullptr},
        Malformed{"track length beyond the int range",
                  header(1) + "MTrk" + be32(0xFFFFFFFFu) + bytes({0x00, 0x90, 0x3C, 0x40}),
                  nullptr},
        Malformed{"header only", std::string("MThd"), nullptr}),
    [](const testing::TestParamInfo<Malformed> &info) {
      std::string name;
      for (const char *c = info.param.what; *c != '\0'; ++c)
        name += (std::isalnum(static_cast<unsigned char>(*c)) != 0) ? *c : '_';
      return name;
    });

TEST(MIDIFileTest, FileEndingAfterTrackLengthCountsTheTrack) {
  RecordStore store;
  Parsed p = parsebytes(header(1) + "MTrk" + be32(0), store);
  ASSERT_EQ(p.load, 0);
  EXPECT_EQ(p.parse, 0) << p.trace;
  EXPECT_NE(p.trace.find("size = 0\nEnd Track\n"), std::string::npos) << p.trace;
  EXPECT_TRUE(miditest::recordlists(store).empty());
}

// The length of a meta event is one byte, not a variable-length number.
TEST(MIDIFileTest, MetaLengthIsOneByte) {
  std::string body = bytes({0x00, 0xFF, 0x01, 0x81}) + std::string(129, 'a') +
                     bytes({0x00, 0x90, 0x3C, 0x40}) + endoftrack;
  RecordStore store;
  Parsed p = parsebytes(header(1) + track(body), store);
  ASSERT_EQ(p.parse, 0) << p.trace;
  EXPECT_NE(p.trace.find("meta-event type=0x1  length=129\n"), std::string::npos);
  std::vector<Record> expected = {timeev(0), timeev(0), note(0, 60, 64), timeev(0)};
  EXPECT_EQ(miditest::recordlists(store), expected);
}

// A data byte after a meta event continues the running status 0xFF.
TEST(MIDIFileTest, RunningStatusSurvivesMeta) {
  std::string body =
      bytes({0x00, 0x90, 0x3C, 0x40, 0x00, 0xFF, 0x01, 0x01, 0x41, 0x00, 0x05, 0x01, 0x42}) +
      endoftrack;
  RecordStore store;
  Parsed p = parsebytes(header(1) + track(body), store);
  ASSERT_EQ(p.parse, 0) << p.trace;
  EXPECT_NE(p.trace.find("meta-event type=0x5  length=1\n"), std::string::npos) << p.trace;
  std::vector<Record> expected = {timeev(0), note(0, 60, 64), timeev(0), timeev(0), timeev(0)};
  EXPECT_EQ(miditest::recordlists(store), expected);
}

// Regression: a delay of 0x0FFFFFFF ticks times 15 passes the int range and
// used to wrap to a negative time.
TEST(MIDIFileTest, DeltaBeyondIntRangeIsClamped) {
  std::string body = bytes({0xFF, 0xFF, 0xFF, 0x7F, 0x90, 0x3C, 0x40}) + endoftrack;
  RecordStore store;
  Parsed p = parsebytes(header(1) + track(body), store);
  ASSERT_EQ(p.parse, 0) << p.trace;
  std::vector<Record> list = miditest::recordlists(store);
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list[0].deltatime, INT_MAX);
  EXPECT_EQ(list[0].type, MIDIEVENT_TIME);
  testing::internal::CaptureStdout();
  EXPECT_EQ(MIDIFile::scaledeltatime(143165577u), INT_MAX);  // 2147483655 ticks * 15
  EXPECT_EQ(MIDIFile::scaledeltatime(143165576u), 2147483640);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "DT=143165577\nDT=143165576\n");
}

// Regression: a huge skip length wrapped the read position backwards.
TEST(MIDIFileTest, HugeSkipDoesNotWrap) {
  // 0xFFFFFFFF as a five-byte length, then bytes that would parse as
  // events if the position moved back by one.
  std::string body = bytes({0x00, 0xF7, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F}) + endoftrack;
  RecordStore store;
  Parsed p = parsebytes(header(1) + track(body), store);
  EXPECT_EQ(p.parse, -1) << p.trace;
  std::vector<Record> expected = {timeev(0)};  // nothing read after the skip
  EXPECT_EQ(miditest::recordlists(store), expected);
}

// A failed parse keeps what was appended and frees the data.
TEST(MIDIFileTest, FailureKeepsListsAndFreesData) {
  TempDir dir;
  std::string path = dir.file("bad.mid");
  ASSERT_TRUE(writefile(path, header(2) + track(bytes({0x00, 0x90, 0x3C, 0x40}) + endoftrack)));
  MIDIFile reader;
  RecordStore store;
  testing::internal::CaptureStdout();
  ASSERT_EQ(reader.loadfile(path.c_str()), 0);
  EXPECT_EQ(reader.parsemidifile(&store), -1);
  EXPECT_EQ(reader.parsemidifile(&store), -1);  // nothing left to parse
  testing::internal::GetCapturedStdout();
  std::vector<Record> expected = {timeev(0), note(0, 60, 64), timeev(0)};
  EXPECT_EQ(miditest::recordlists(store), expected);
}

TEST(MIDIFileTest, LoadRefusals) {
  TempDir dir;
  MIDIFile reader;
  EXPECT_EQ(reader.loadfile(dir.file("missing.mid").c_str()), -1);
  EXPECT_EQ(reader.loadfile(nullptr), -1);
  ASSERT_TRUE(writefile(dir.file("riff.mid"), "RIFF\0\0\0\0"));
  EXPECT_EQ(reader.loadfile(dir.file("riff.mid").c_str()), -1);
  ASSERT_TRUE(writefile(dir.file("short.mid"), "MTh"));
  EXPECT_EQ(reader.loadfile(dir.file("short.mid").c_str()), -1);
  EXPECT_EQ(reader.loadfile(dir.path().c_str()), -1);  // a directory
}

// Regression: the size of a FIFO cannot be known; it is refused at once
// instead of being read with a wrong size (or waiting for a writer).
TEST(MIDIFileTest, FifoIsRefused) {
  TempDir dir;
  std::string path = dir.file("pipe.mid");
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  MIDIFile reader;
  EXPECT_EQ(reader.loadfile(path.c_str()), -1);
}

// Regression: a file larger than the int range is refused, not read with a
// truncated size.
TEST(MIDIFileTest, FileBeyondIntRangeIsRefused) {
  TempDir dir;
  std::string path = dir.file("huge.mid");
  ASSERT_TRUE(writefile(path, header(1) + track(endoftrack)));
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(INT_MAX) + 1), 0)
      << "cannot make a sparse file here";
  MIDIFile reader;
  EXPECT_EQ(reader.loadfile(path.c_str()), -1);
}

// Regression: the FIFO was refused already, but a file of a valid header
// past the cap was read whole. One rule now refuses them all; each begins
// with a file that would load.
TEST(MIDIFileTest, FilesThatAreNotRegularOrTooLongAreRefused) {
  TempDir dir;
  const std::string head = header(1) + track(endoftrack);
  for (const BadDataFile &f : makebaddatafiles(dir.path(), ".mid", head)) {
    const std::string path = f.path;
    const int result = resultwithin(LOAD_TIMEOUT, [path] {
      MIDIFile reader;
      return reader.loadfile(path.c_str());
    });
    EXPECT_EQ(result, asbyte(-1)) << f.what;
  }
  ASSERT_TRUE(writefile(dir.file("small.mid"), head));
  MIDIFile reader;
  EXPECT_EQ(reader.loadfile(dir.file("small.mid").c_str()), 0);
}
