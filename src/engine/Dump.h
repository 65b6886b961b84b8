// The optional text log of every note and controller reaching the master.
#pragma once

#include <atomic>
#include <cstdio>
#include <mutex>

// Logs note and controller events, each stamped with the number of audio
// blocks rendered so far, and at process exit a line with the run's duration
// and the keys pressed. The one object is the global `dump`. The writers run
// under the engine lock (from the master's entry points), advancetick() on
// the audio thread; start() runs on the main thread before the threads. The
// file has a lock of its own because the global's destructor writes and
// closes it at exit while the other threads may still be running.
class Dump {
 public:
  Dump();
  ~Dump();
  Dump(const Dump &) = delete;
  Dump &operator=(const Dump &) = delete;

  // Opens the configured file and writes the header, when the configuration
  // asks for the dump and no file is open yet. Keeps SAMPLE_RATE and
  // SOUND_BUFFER_SIZE for the header and the closing statistics.
  void start();
  // Writes the statistics line and closes the file, as at exit; the dump is
  // then off until the next start(). Only the destructor and tests call it.
  void finish();
  // Note on (velocity above 0) or note off (velocity 0); note 0 is not logged.
  void writenote(unsigned char chan, unsigned char note, unsigned char vel);
  // Controller code 1000 is the pitch wheel.
  void writecontroller(unsigned char chan, int type, int par);
  // One more rendered block; wraps around at the end of the int range.
  void advancetick() { tick.fetch_add(1, std::memory_order_relaxed); }

  int gettick() const { return tick.load(std::memory_order_relaxed); }
  // Only for tests: a known start, or one near the end of the range.
  void settick(int value) { tick.store(value, std::memory_order_relaxed); }
  int getkeyspressed() const { return keyspressed; }

 private:
  void flushrule();

  std::FILE *file;  // null while the dump is off
  // Atomic: read by the writers and at exit while the audio thread counts;
  // atomic signed arithmetic wraps without undefined behaviour.
  std::atomic<int> tick;
  int linessinceflush;
  int keyspressed;
  int samplerate;  // the format the dump was started with
  int buffersize;
  std::mutex filelock;  // `file` and the counters written with it
};

extern Dump dump;
