// The engine's stereo blocks to the OSS playback device as interleaved signed 16-bit samples.
#pragma once

#include <cstdint>

// One exists, the global audioout: built by engine start-up on the main
// thread, then written to only by the audio thread, outside the engine lock.
// The blocking write to a sound device paces that thread. Without a device,
// and after a write that fails, the block is dropped and the output sleeps
// instead, so the audio thread still runs at the rate of the audio and never
// spins. Anything else that opens (a FIFO, a file, a null device) gets every
// block and the same sleeps, since it takes each write at once.
class OSSOutput {
 public:
  // Microseconds on a monotonic clock, and a sleep of that many.
  typedef int64_t (*ClockNow)();
  typedef void (*ClockSleep)(int64_t usec);

  // Opens the configured "linux_oss_wave_out_dev", else "/dev/sound/dsp",
  // and asks for 16-bit stereo at SAMPLE_RATE. Keeps SOUND_BUFFER_SIZE and
  // SAMPLE_RATE for its life.
  OSSOutput();
  ~OSSOutput();
  OSSOutput(const OSSOutput &) = delete;
  OSSOutput &operator=(const OSSOutput &) = delete;

  // One block of each channel, nominal range -1..1.
  void writebuffer(const float *left, const float *right);

  // The clock of the pacing; tests give a fake one.
  void setclock(ClockNow now, ClockSleep sleep);
  // One block's duration in whole microseconds.
  int64_t blockduration() const { return duration; }
  // The pacing deadline in microseconds of the clock; 0 before the first paced block.
  int64_t deadline() const;
  bool hasdevice() const { return fd >= 0; }
  // Whether the clock paces the blocks written to the open device.
  bool pacedbyclock() const { return byclock; }
  // A sound device takes the rate; whatever refuses it (the control's result
  // negative) is not one, and may take the blocks as fast as they come.
  static bool pacesbyclock(int speedresult) { return speedresult < 0; }

 private:
  void convert(const float *left, const float *right);
  void pace();

  int fd;            // the open device, -1 when none
  int fragment;      // OSS request: 8 fragments of 2^9 bytes
  int stereo;        // OSS request
  int format;        // OSS request: signed 16-bit little-endian
  int rate;          // OSS request; the driver may write back what it took
  int deadlinesec;   // pacing deadline
  int deadlineusec;  // kept in 0..999999
  short *samples;    // interleaved block: left, right, ...
  int buffersize;    // frames in a block
  // One block at SAMPLE_RATE. 64 bits: N * 1000000 passes the int range
  // from N = 2148 on.
  int64_t duration;
  bool byclock;  // the open device is paced by the clock too
  ClockNow clocknow;
  ClockSleep clocksleep;
};
