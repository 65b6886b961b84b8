// Sets the engine's sample rate and block size for one test and puts them back.
#pragma once

#include "core/globals.h"

namespace testsupport {

class AudioFormat {
 public:
  AudioFormat(int samplerate, int buffersize) : oldrate(SAMPLE_RATE), oldbuffer(SOUND_BUFFER_SIZE) {
    SAMPLE_RATE = samplerate;
    SOUND_BUFFER_SIZE = buffersize;
  }
  ~AudioFormat() {
    SAMPLE_RATE = oldrate;
    SOUND_BUFFER_SIZE = oldbuffer;
  }
  AudioFormat(const AudioFormat &) = delete;
  AudioFormat &operator=(const AudioFormat &) = delete;

 private:
  int oldrate, oldbuffer;
};

}  // namespace testsupport
