// Event list operations of the track store.
#include <gtest/gtest.h>

#include "engine/MidiTrackStore.h"

namespace {

// Runs the track store's static list calls on lists that live on the stack: append, rewind, read
// to the end, hand over and free. Events come from one helper that gives each field but the type
// its own offset from n, so event(7) has deltatime 7, channel 8, par1 9 and par2 10, and a swapped
// field shows. A list is written, rewound and then read, and a read past the last node gives
// MIDIEVENT_NONE.
MidiEvent event(int n) {
  return {n, n + 1, MIDIEVENT_NOTE, n + 2, n + 3};
}

}  // namespace

TEST(MidiTrackStoreTest, ReadOnEmptyListGivesNone) {
  EventList list{};
  MidiEvent out = event(7);
  MidiTrackStore::readevent(&list, &out);
  EXPECT_EQ(out.type, MIDIEVENT_NONE);
  EXPECT_EQ(out.deltatime, 7);  // the other fields are left alone
  EXPECT_EQ(out.par2, 10);
}

TEST(MidiTrackStoreTest, WriteRewindReadInOrder) {
  EventList list{};
  for (int i = 0; i < 3; ++i) {
    MidiEvent e = event(10 * i);
    ASSERT_EQ(MidiTrackStore::writeevent(&list, &e), 0);
  }
  EXPECT_EQ(list.size, 3);
  MidiTrackStore::rewindlist(&list);
  for (int i = 0; i < 3; ++i) {
    MidiEvent out{};
    MidiTrackStore::readevent(&list, &out);
    EXPECT_EQ(out.deltatime, 10 * i);
    EXPECT_EQ(out.channel, 10 * i + 1);
    EXPECT_EQ(out.type, MIDIEVENT_NOTE);
    EXPECT_EQ(out.par1, 10 * i + 2);
    EXPECT_EQ(out.par2, 10 * i + 3);
  }
  MidiEvent out{};
  MidiTrackStore::readevent(&list, &out);
  EXPECT_EQ(out.type, MIDIEVENT_NONE);
  MidiTrackStore::freelist(&list);
}

// The leak check of the sanitizer run proves that all three nodes go.
TEST(MidiTrackStoreTest, FreelistFreesEveryNode) {
  EventList list{};
  for (int i = 0; i < 3; ++i) {
    MidiEvent e = event(i);
    ASSERT_EQ(MidiTrackStore::writeevent(&list, &e), 0);
  }
  MidiTrackStore::freelist(&list);
  EXPECT_EQ(list.first, nullptr);
  EXPECT_EQ(list.current, nullptr);
  EXPECT_EQ(list.size, 0);
  MidiTrackStore::freelist(&list);  // an empty list is not touched
}

TEST(MidiTrackStoreTest, ClearlistHandsNodesOver) {
  EventList record{}, play{};
  MidiEvent e = event(1);
  ASSERT_EQ(MidiTrackStore::writeevent(&record, &e), 0);
  // The struct copy leaves both lists pointing at the same node, so clearlist must drop record's
  // pointers without deleting it. Only play is freed below; freeing both would delete the node
  // twice.
  play = record;
  MidiTrackStore::clearlist(&record);
  EXPECT_EQ(record.first, nullptr);
  EXPECT_EQ(record.size, 0);
  MidiTrackStore::rewindlist(&play);
  MidiEvent out{};
  MidiTrackStore::readevent(&play, &out);
  EXPECT_EQ(out.deltatime, 1);
  MidiTrackStore::freelist(&play);
}
