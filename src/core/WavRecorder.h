// Recorder of the master output into a stereo WAV file.
#pragma once

#include "core/WavWriter.h"

// Owned by the master. Once a file is open and recording has begun, capture
// starts with the first note-on and then takes every rendered block.
// notifynoteon, iscapturing and capturebuffer are called by the master under
// the engine lock, capturebuffer once per block on the audio thread: it only
// converts into the block allocated here and appends to the open file.
// The other operations need the same lock.
class WavRecorder {
 public:
  // Takes SOUND_BUFFER_SIZE and SAMPLE_RATE for its life and sizes the
  // capture block from them.
  WavRecorder();
  ~WavRecorder();
  WavRecorder(const WavRecorder &) = delete;
  WavRecorder &operator=(const WavRecorder &) = delete;

  // Opens a stereo file at the recorder's rate. 0 on success; 1 when overwrite is 0
  // and something exists at path (it is left untouched); 2 when the file
  // cannot be created.
  int openfile(const char *path, int overwrite);
  // Starts recording; capture waits for the next note-on.
  void beginrecording();
  // Stops capturing; the file stays open.
  void pauserecording();
  // Finishes the file.
  void endrecording();

  bool iscapturing() const { return status == 2 && notetriggered != 0; }
  void notifynoteon();
  // Converts one block (the recorder's block size in frames) to 16 bits and
  // appends it.
  void capturebuffer(const float *left, const float *right);

  int getstatus() const { return status; }

 private:
  int status;            // 0 idle, 1 file open (not recording), 2 recording
  const int buffersize;  // SOUND_BUFFER_SIZE at construction: frames per block
  const int samplerate;  // SAMPLE_RATE at construction
  WavWriter writer;
  short *samples;     // 2 * buffersize interleaved values
  int notetriggered;  // 1 once a note-on arrived while recording
};
