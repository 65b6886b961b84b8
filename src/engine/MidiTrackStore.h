// Per-track play and record lists of MIDI events.
#pragma once

#include "engine/MidiEvent.h"

// Tracks held by a store (the file reader fills at most the first 15).
constexpr int NUM_MIDI_TRACKS = 16;

// A node of an event list: the event followed by the link to the next node.
struct EventNode {
  MidiEvent event;
  EventNode *next;
};

// A singly linked list of events. `current` is the last node while
// appending and the read cursor while reading.
struct EventList {
  EventNode *first;
  EventNode *current;
  int size;  // nodes appended
};

// The event lists behind the sequencer. The MIDI file reader appends to the
// record lists through `scratch`; the sequencer moves them into the play lists
// and owns every node. The store itself neither allocates nor frees anything
// on construction or destruction: the sequencer manages the lists.
class MidiTrackStore {
 public:
  MidiTrackStore() = default;
  ~MidiTrackStore() = default;
  MidiTrackStore(const MidiTrackStore &) = delete;
  MidiTrackStore &operator=(const MidiTrackStore &) = delete;

  // Appends a copy of the event after `current`; 0, or -1 when no node could
  // be allocated (the list is then unchanged). Lists are appended to only
  // after being emptied, never after reading.
  static int writeevent(EventList *list, const MidiEvent *event);
  // Copies the event at the cursor out and advances; at the end only the
  // out event's type becomes MIDIEVENT_NONE.
  static void readevent(EventList *list, MidiEvent *event);
  static void rewindlist(EventList *list);
  // Empties the header without touching the nodes (they changed owner).
  static void clearlist(EventList *list);
  // Deletes every node and empties the header.
  static void freelist(EventList *list);

  // The record that the file reader fills before each append.
  MidiEvent scratch{};

  struct Track {
    EventList play;
    EventList record;
  };
  Track miditrack[NUM_MIDI_TRACKS]{};
};
