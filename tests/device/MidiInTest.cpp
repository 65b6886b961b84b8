// The MIDI input interface: the controller map, the null input and deletion through the interface.
#include <gtest/gtest.h>

#include <set>
#include <type_traits>

#include "device/MidiIn.h"
#include "device/NULLMidiIn.h"

namespace {

TEST(MidiInTest, MapcontrollerPassesTheHandledControllersOnly) {
  const std::set<int> handled = {1,  6,  7,  10, 11, 38, 64,  65,  71, 74,
                                 75, 76, 77, 78, 98, 99, 120, 121, 123};
  NULLMidiIn midi;
  for (int number = -1; number <= 1000; ++number)
    EXPECT_EQ(midi.mapcontroller(number), handled.count(number) ? number : 0) << number;
  EXPECT_EQ(midi.mapcontroller(2), 0);
  EXPECT_EQ(midi.mapcontroller(121), 121);
}

TEST(MidiInTest, NullInputReportsNoCommandAndTouchesNothingElse) {
  NULLMidiIn midi;
  int type = 2;
  unsigned char channel = 5;
  int data[MidiIn::datawords] = {60, 100};
  for (int k = 0; k < 3; ++k) {
    midi.getmidimessage(type, channel, data);
    EXPECT_EQ(type, 0);
    type = 3;
  }
  EXPECT_EQ(channel, 5);
  EXPECT_EQ(data[0], 60);
  EXPECT_EQ(data[1], 100);
}

// A source with something to release of its own.
class CountingMidiIn : public MidiIn {
 public:
  explicit CountingMidiIn(int *released) : released(released), buffer(new int[16]) {}
  ~CountingMidiIn() override {
    delete[] buffer;
    ++*released;
  }
  void getmidimessage(int &type, unsigned char &, int *) override { type = 0; }

 private:
  int *released;
  int *buffer;
};

// The global Midi is deleted through the interface: without a virtual
// destructor a source's own destructor never ran (and the deletion was
// undefined).
TEST(MidiInTest, DeletingThroughTheInterfaceRunsTheSourcesDestructor) {
  EXPECT_TRUE(std::has_virtual_destructor<MidiIn>::value);
  int released = 0;
  MidiIn *midi = new CountingMidiIn(&released);
  delete midi;
  EXPECT_EQ(released, 1);
}

}  // namespace
