// The MIDI input that never delivers a command.
#include "device/NULLMidiIn.h"

void NULLMidiIn::getmidimessage(int &type, unsigned char &, int *) {
  type = MIDICOMMAND_NONE;
}
