// MIDI-file player: per-track event lists played against a clock.
#pragma once

#include <atomic>
#include <mutex>

#include "engine/MIDIFile.h"
#include "engine/MidiTrackStore.h"

// Play time of one track.
struct TrackTimer {
  double total;      // seconds played
  double lastdelta;  // seconds added by the last update
  double lasttime;   // clock at the last update, in seconds
};

// The event last taken from a track's play list and when the next one is due.
struct PendingEvent {
  MidiEvent event;
  double due;  // the track's play time in seconds after which the next event is taken
};

// Plays the events of a loaded MIDI file on 16 tracks. A member of the master.
// The sequencer thread polls nextevent() for each track while `playing` is set
// (it reads the flag without a lock) and turns note events into note calls on
// the master under the engine lock. The controlling thread loads files and
// starts, stops and paces playback. A small mutex of its own, never held
// around engine calls, keeps the play lists, timers and speed consistent
// between the two, so a file may be loaded while playing.
class Sequencer : public MidiTrackStore {
 public:
  // Seconds of a monotonic clock; 0 when it cannot be read.
  using Clock = double (*)();
  static double wallclock();

  // The clock is replaceable for tests.
  explicit Sequencer(Clock clock = wallclock);
  ~Sequencer();
  Sequencer(const Sequencer &) = delete;
  Sequencer &operator=(const Sequencer &) = delete;

  // 0, or -1 when the file cannot be read or parsed. Replaces the play lists
  // (rewound) and keeps the play flag.
  int loadmidifile(const char *filename);

  // Nothing when already playing; otherwise every track from its beginning.
  void startplay();
  void stopplay();
  // Delays are multiplied by 10^(n/128): positive n slows down, 128 is ten
  // times slower, -128 ten times faster.
  void setplayspeed(int n);
  int getplayspeed() const { return playspeed; }

  // 0 and the event's fields when the track's next event is due, else -1
  // (out type 0). Track 0..15; called by the sequencer thread.
  int nextevent(int ntrack, int &midich, int &type, int &par1, int &par2);

  // Read by the sequencer thread without the lock.
  std::atomic<int> playing;

 private:
  // Timer steps; the caller holds `lock`.
  void updatetimer(int ntrack);
  void resettimer(int ntrack);

  int playspeed;
  MIDIFile midifile;
  TrackTimer timers[NUM_MIDI_TRACKS];
  PendingEvent pending[NUM_MIDI_TRACKS];
  double speedfactor;  // read by nextevent while playing: guarded by `lock`
  Clock clock;
  std::mutex lock;  // the play lists, timers, pending events and speed
};
