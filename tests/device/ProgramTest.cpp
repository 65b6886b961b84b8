// The engine threads on a real master: MIDI input, the sequencer, the audio thread, and their end.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/Config.h"
#include "core/globals.h"
#include "device/MidiIn.h"
#include "device/OSSOutput.h"
#include "device/Program.h"
#include "engine/Master.h"
#include "engine/MasterTesting.h"
#include "engine/Part.h"
#include "support/TestSupport.h"

using mastertesting::MasterRig;
using testsupport::datafile;
using testsupport::TempDir;

namespace {

// The fields mirror the outputs of getmidimessage. In the script below, type 2 is note on, 1 note
// off, 3 a controller and 0 no message.
struct Command {
  int type;
  unsigned char channel;
  int data0, data1;
};

// Hands out its commands in order, then ends the thread that reads it.
class ScriptedMidi : public MidiIn {
 public:
  explicit ScriptedMidi(std::vector<Command> script) : commands(std::move(script)) {}
  // Runs on the MIDI thread. A scripted type 0 is just an empty poll; running out of commands also
  // gives type 0 but raises the exit flag, leaving channel and data untouched.
  void getmidimessage(int &type, unsigned char &channel, int *data) override {
    if (next == commands.size()) {
      type = 0;
      Pexitprogram.store(1);
      return;
    }
    const Command &c = commands[next++];
    type = c.type;
    channel = c.channel;
    data[0] = c.data0;
    data[1] = c.data1;
  }

 private:
  std::vector<Command> commands;
  size_t next = 0;
};

// -1 when the file is not there.
long long filesize(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// Gives the status of the first slot in use that holds the note. A free slot is skipped even if
// its note number matches, so FREE means that no slot is sounding the note.
int statusof(const Part &part, int note) {
  for (const NoteSlot &s : part.partnote)
    if (s.note == note && s.status != NoteSlot::FREE) return s.status;
  return NoteSlot::FREE;
}

// Lends the rig's master to the thread bodies and ends every loop afterwards.
class EngineThreads : public testing::Test {
 protected:
  // The flag is global and each test leaves it at 1, so it must be cleared before a thread starts.
  void SetUp() override {
    Pexitprogram.store(0);
    master = rig.master.get();
  }
  // Runs before the rig is destroyed, so the global master does not outlive its object. Midi and
  // audioout pointed at locals of the test body, which are already gone.
  void TearDown() override {
    master = nullptr;
    Midi = nullptr;
    audioout = nullptr;
    Pexitprogram.store(0);
  }
  void run(void *(*body)(void *), pthread_t &thread) {
    ASSERT_EQ(pthread_create(&thread, nullptr, body, nullptr), 0);
  }
  // The flag has to come first: the loops run until they see it, and the join would otherwise wait
  // forever.
  void stopandjoin(pthread_t thread) {
    Pexitprogram.store(1);
    pthread_join(thread, nullptr);
  }

  MasterRig rig{11025, 256};
};

}  // namespace

TEST_F(EngineThreads, MidiInputAppliesNotesAndControllersOnTheirChannel) {
  ScriptedMidi midi({
      {2, 0, 60, 100},  // note on
      {2, 0, 0, 100},   // note 0: nothing
      {2, 0, 64, 90},
      {1, 0, 64, 0},    // note off
      {3, 0, 7, 50},    // volume controller
      {0, 0, 0, 0},     // none
      {2, 5, 67, 100},  // a channel no part listens to
  });
  Midi = &midi;
  pthread_t thread;
  run(midiinputthread, thread);
  // No stopandjoin here: the script raises the flag itself, after all seven commands are handed
  // out. Once joined, the parts can be read without the mutex.
  pthread_join(thread, nullptr);

  const Part &part = *master->parts[0];
  EXPECT_EQ(statusof(part, 60), NoteSlot::PLAYING);
  EXPECT_NE(statusof(part, 64), NoteSlot::PLAYING);
  EXPECT_EQ(statusof(part, 0), NoteSlot::FREE);
  EXPECT_EQ(statusof(part, 67), NoteSlot::FREE);
  EXPECT_EQ(part.ctl.volume.value, 50);
}

TEST_F(EngineThreads, SequencerThreadPlaysTheFileAndOnlySleepsWhenStopped) {
  pthread_t thread;
  run(thread4, thread);
  // Not playing: nothing reaches the parts.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(statusof(*master->parts[0], 60), NoteSlot::FREE);

  // The file holds note 60 on channel 0 for 0.144 s, from time 0.
  pthread_mutex_lock(&master->mutex);
  ASSERT_EQ(master->sequencer.loadmidifile(datafile("midi/sequencer_note.mid").c_str()), 0);
  master->sequencer.startplay();
  pthread_mutex_unlock(&master->mutex);
  // Nothing renders, so the released note keeps its slot: seeing it released
  // shows both events played, however late this thread looks.
  int status = NoteSlot::FREE;
  for (int i = 0; i < 5000 && status != NoteSlot::RELEASED; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    pthread_mutex_lock(&master->mutex);
    status = statusof(*master->parts[0], 60);
    pthread_mutex_unlock(&master->mutex);
  }
  stopandjoin(thread);
  EXPECT_EQ(status, NoteSlot::RELEASED);
}

TEST_F(EngineThreads, AudioThreadWritesWholeBlocksUntilTheExitFlag) {
  TempDir dir;
  const std::string device = dir.path() + "/out.raw";
  ASSERT_TRUE(testsupport::writefile(device, ""));
  char *olddevice = config.linux_oss_wave_out_dev;
  std::string path = device;
  config.linux_oss_wave_out_dev = &path[0];
  OSSOutput out;
  config.linux_oss_wave_out_dev = olddevice;
  ASSERT_TRUE(out.hasdevice());
  audioout = &out;

  pthread_t thread;
  run(thread2, thread);
  // The size only: a file is not paced, and reading a file that grows faster
  // than it is read would never end.
  for (int i = 0; i < 5000 && filesize(device) < 40 * 1024; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  stopandjoin(thread);
  const long long size = filesize(device);
  EXPECT_GE(size, 40 * 1024);
  EXPECT_EQ(size % (256 * 4), 0);
  // The loop has ended: nothing more is written.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(filesize(device), size);
}
