// Writer of 16-bit PCM WAV files, mono or stereo.
#pragma once

#include <cstdint>
#include <cstdio>

// Largest data chunk whose RIFF size (36 + data size) still fits the
// header's unsigned 32-bit field; appending stops there.
constexpr uint32_t WAV_MAX_DATA_BYTES = 0xFFFFFFFFu - 36u;

// Leaves room for the 44-byte header when a file is created, appends frames,
// and writes the real header when the file is finished. The header counts
// only frames that reached the file: a short write ends the appending, and
// finishing checks the count against the file's size.
class WavWriter {
 public:
  // limit: the largest data chunk in bytes, at most WAV_MAX_DATA_BYTES;
  // a smaller one lets a test reach the limit without writing gigabytes.
  explicit WavWriter(uint32_t limit = WAV_MAX_DATA_BYTES);
  ~WavWriter();
  WavWriter(const WavWriter &) = delete;
  WavWriter &operator=(const WavWriter &) = delete;

  // Finishes any open file, then creates (or replaces) path and writes the
  // header's place. 1 on success, 0 when the file cannot be created or the
  // header's place cannot be written.
  int createfile(const char *path, int samplerate, int channels);
  // n samples to a mono file; nothing without an open mono file.
  void appendmono(int n, const short *samples);
  // n interleaved left/right frames (2n values) to a stereo file; nothing
  // without an open stereo file.
  void appendstereo(int n, const short *interleaved);
  // Writes the header and closes the file; nothing when no file is open.
  void finishfile();

  int getframes() const { return frames; }
  bool isopen() const { return file != nullptr; }

 private:
  void append(int n, const short *data);

  int frames;      // frames written since the file was created
  int samplerate;  // 44100 until a file is created
  int channels;
  FILE *file;     // null when no file is open
  int maxframes;  // frames that fit datalimit at the current channel count
  uint32_t datalimit;
};
