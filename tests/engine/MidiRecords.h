// Event lists of a track store as plain records, and the generated expectations.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/MidiTrackStore.h"

namespace miditest {

struct Record {
  int track, deltatime, channel, type, par1, par2;
  bool operator==(const Record &o) const {
    return track == o.track && deltatime == o.deltatime && channel == o.channel && type == o.type &&
           par1 == o.par1 && par2 == o.par2;
  }
};

inline std::ostream &operator<<(std::ostream &out, const Record &r) {
  return out << "{" << r.track << " " << r.deltatime << " " << r.channel << " " << r.type << " "
             << r.par1 << " " << r.par2 << "}";
}

inline std::vector<Record> records(const EventList &list, int track) {
  std::vector<Record> out;
  for (const EventNode *n = list.first; n != nullptr; n = n->next)
    out.push_back(
        {track, n->event.deltatime, n->event.channel, n->event.type, n->event.par1, n->event.par2});
  return out;
}

// Every record list of the store, tracks in order.
inline std::vector<Record> recordlists(const MidiTrackStore &store) {
  std::vector<Record> out;
  for (int t = 0; t < NUM_MIDI_TRACKS; ++t) {
    std::vector<Record> r = records(store.miditrack[t].record, t);
    out.insert(out.end(), r.begin(), r.end());
  }
  return out;
}

// A list written by tests/data/midi/midi_gen.py; fails the test when unreadable.
inline void readexpected(const std::string &path, std::vector<Record> &out) {
  std::ifstream in(path);
  ASSERT_TRUE(in) << "cannot read " << path;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    Record r{};
    ASSERT_TRUE(words >> r.track >> r.deltatime >> r.channel >> r.type >> r.par1 >> r.par2)
        << "bad line in " << path << ": " << line;
    out.push_back(r);
  }
  ASSERT_FALSE(out.empty()) << path << " holds no records";
}

// A store that frees what the reader appended.
class RecordStore : public MidiTrackStore {
 public:
  ~RecordStore() {
    for (Track &t : miditrack) {
      freelist(&t.record);
      freelist(&t.play);
    }
  }
};

}  // namespace miditest
