// The interface through which MIDI commands would reach the engine.
#pragma once

// Command types that getmidimessage reports.
constexpr int MIDICOMMAND_NONE = 0;
constexpr int MIDICOMMAND_NOTEOFF = 1;     // data: note
constexpr int MIDICOMMAND_NOTEON = 2;      // data: note, velocity
constexpr int MIDICOMMAND_CONTROLLER = 3;  // data: the engine's controller code, value

// The MIDI-input thread asks it for the next command and applies that to
// the master. Data word 0 is the note or the engine's controller code, data
// word 1 the velocity or the controller value.
class MidiIn {
 public:
  MidiIn() = default;
  // Virtual: the global Midi is deleted through this type.
  virtual ~MidiIn() = default;
  MidiIn(const MidiIn &) = delete;
  MidiIn &operator=(const MidiIn &) = delete;

  // Fills in the next command; a real source blocks until one arrives. data
  // has room for datawords ints.
  virtual void getmidimessage(int &type, unsigned char &channel, int *data) = 0;

  // The engine's controller code for a MIDI controller number: the number
  // itself for those the master and the parts act on, 0 for every other.
  int mapcontroller(int number) const;

  static const int datawords = 4000;
};
