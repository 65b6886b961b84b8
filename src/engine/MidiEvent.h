// One event of a MIDI track as the sequencer plays it.
#pragma once

// Event types of MidiEvent::type.
constexpr int MIDIEVENT_NOTE = 1;        // par1 note, par2 velocity (0 means note off)
constexpr int MIDIEVENT_CONTROLLER = 2;  // par1 controller number, par2 value
constexpr int MIDIEVENT_TIME = 255;      // carries a delay and nothing else
constexpr int MIDIEVENT_NONE = -1;       // the list is exhausted

// Five 32-bit ints in this order; the layout is part of the record format.
struct MidiEvent {
  int deltatime;  // delay before this event, in 0.1 ms at speed factor 1
  int channel;    // 0..15
  int type;       // one of the MIDIEVENT_ values
  int par1;
  int par2;
};
