// The interface through which MIDI commands would reach the engine.
#include "device/MidiIn.h"

namespace {

// Controllers the master and the parts act on; the pitch wheel has its own
// code and does not pass through the map.
const int handledcontrollers[] = {1,  6,  7,  10, 11, 38, 64,  65,  71, 74,
                                  75, 76, 77, 78, 98, 99, 120, 121, 123};

}  // namespace

int MidiIn::mapcontroller(int number) const {
  for (int c : handledcontrollers)
    if (c == number) return number;
  return 0;
}
