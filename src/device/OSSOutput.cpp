// The engine's stereo blocks to the OSS playback device as interleaved signed 16-bit samples.
#include "device/OSSOutput.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/soundcard.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>

#include "core/Config.h"
#include "core/globals.h"

namespace {

const char *const defaultdevice = "/dev/sound/dsp";
const int fragmentrequest = 0x00080009;  // 8 fragments of 2^9 = 512 bytes
const int sampleformat = 16;             // AFMT_S16_LE
const int64_t usecpersec = 1000000;
// The sleep ends this long before the deadline, so the next block is
// rendered ahead of time.
const int64_t sleepmargin = 10000;

int64_t monotonicnow() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * usecpersec + t.tv_nsec / 1000;
}

void sleepusec(int64_t usec) {
  if (usec <= 0) return;
  struct timespec t;
  t.tv_sec = static_cast<time_t>(usec / usecpersec);
  t.tv_nsec = static_cast<long>(usec % usecpersec) * 1000L;
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

// x * 32767 in double, truncated toward zero; overload clips to +-32767.
// NaN would make the conversion undefined: it is written as silence.
short tosample(float x) {
  if (std::isnan(x)) return 0;
  if (x < -1.0f) return -32767;
  if (x > 1.0f) return 32767;
  return static_cast<short>(static_cast<int>(static_cast<double>(x) * 32767.0));
}

}  // namespace

OSSOutput::OSSOutput()
    : fd(-1),
      fragment(fragmentrequest),
      stereo(1),
      format(sampleformat),
      rate(SAMPLE_RATE),
      deadlinesec(0),
      deadlineusec(0),
      samples(nullptr),
      buffersize(SOUND_BUFFER_SIZE > 0 ? SOUND_BUFFER_SIZE : 0),
      duration(SAMPLE_RATE > 0 ? static_cast<int64_t>(buffersize) * usecpersec / SAMPLE_RATE : 0),
      byclock(false),
      clocknow(monotonicnow),
      clocksleep(sleepusec) {
  samples = new short[2 * static_cast<size_t>(buffersize)]();
  const char *configured =
      config.linux_oss_wave_out_dev != nullptr ? config.linux_oss_wave_out_dev : defaultdevice;
  fd = open(configured, O_WRONLY);
  if (fd < 0) fd = open(defaultdevice, O_WRONLY);
  if (fd < 0) {
    std::fprintf(stderr, "ERROR - I can't open the %s.\n", configured);
    return;
  }
  // A reader that goes away (a FIFO, a pipe) must not end the program: the
  // write then fails and the block is paced instead.
  signal(SIGPIPE, SIG_IGN);
  int format16 = sampleformat;
  ioctl(fd, SNDCTL_DSP_RESET, 0);
  ioctl(fd, SNDCTL_DSP_SETFMT, &format);
  ioctl(fd, SNDCTL_DSP_STEREO, &stereo);
  byclock = pacesbyclock(ioctl(fd, SNDCTL_DSP_SPEED, &rate));
  ioctl(fd, SNDCTL_DSP_SETFMT, &format16);
  ioctl(fd, SNDCTL_DSP_SETFRAGMENT, &fragment);
}

OSSOutput::~OSSOutput() {
  if (fd >= 0) close(fd);
  delete[] samples;
}

void OSSOutput::setclock(ClockNow now, ClockSleep sleep) {
  clocknow = now != nullptr ? now : monotonicnow;
  clocksleep = sleep != nullptr ? sleep : sleepusec;
}

int64_t OSSOutput::deadline() const {
  return static_cast<int64_t>(deadlinesec) * usecpersec + deadlineusec;
}

void OSSOutput::convert(const float *left, const float *right) {
  short *out = samples;
  for (int i = 0; i < buffersize; ++i) {
    out[2 * i] = tosample(left[i]);
    out[2 * i + 1] = tosample(right[i]);
  }
}

void OSSOutput::writebuffer(const float *left, const float *right) {
  if (fd < 0) {
    pace();
    return;
  }
  convert(left, right);
  // Both targets are little-endian, so the shorts are the device's format as
  // they lie in memory.
  ssize_t written = write(fd, samples, 4 * static_cast<size_t>(buffersize));
  if (written < 0 || byclock) {
    // Failed at once (the reader is gone), or taken at once by what is not a
    // sound device: without the sleep the audio thread would spin at
    // real-time priority.
    pace();
    return;
  }
  // A later failure starts its pacing afresh instead of counting as late.
  deadlinesec = 0;
  deadlineusec = 0;
}

void OSSOutput::pace() {
  int64_t now = clocknow();
  int64_t next;
  if (deadlinesec == 0 && deadlineusec == 0) {
    next = now + duration;
  } else {
    int64_t due = deadline();
    int64_t remaining = due - now;
    if (remaining > sleepmargin) {
      clocksleep(remaining - sleepmargin);
      next = due + duration;
    } else if (remaining < 0) {
      std::fprintf(stderr, "WARNING - too late\n");
      next = now + duration;
    } else {
      next = due + duration;
    }
  }
  deadlinesec = static_cast<int>(next / usecpersec);
  deadlineusec = static_cast<int>(next % usecpersec);
}
