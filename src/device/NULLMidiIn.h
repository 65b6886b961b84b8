// The MIDI input that never delivers a command.
#pragma once

#include "device/MidiIn.h"

// Engine start-up stores one in the global Midi; nothing reads from it.
class NULLMidiIn : public MidiIn {
 public:
  NULLMidiIn() = default;
  ~NULLMidiIn() override = default;

  // Reports command type 0 at once and leaves channel and data as they are.
  void getmidimessage(int &type, unsigned char &channel, int *data) override;
};
