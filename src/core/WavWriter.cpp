// Writer of 16-bit PCM WAV files, mono or stereo.
#include "core/WavWriter.h"

#include <sys/stat.h>

namespace {

const int HEADER_BYTES = 44;  // RIFF, fmt and data chunk headers of a PCM file

// Frame counts stay ints: even mono frames at the data limit fit.
static_assert(WAV_MAX_DATA_BYTES / 2 <= 0x7FFFFFFFu, "frame count must fit an int");

// Samples go to the file as they lie in memory, and the format is little-endian.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "samples are written in host order");

void put16(unsigned char *p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v & 0xFF);
  p[1] = static_cast<unsigned char>((v >> 8) & 0xFF);
}

void put32(unsigned char *p, uint32_t v) {
  put16(p, v & 0xFFFF);
  put16(p + 2, v >> 16);
}

void puttag(unsigned char *p, const char *tag) {
  for (int i = 0; tag[i] != '\0'; ++i) p[i] = static_cast<unsigned char>(tag[i]);
}

}  // namespace

WavWriter::WavWriter(uint32_t limit)
    : frames(0),
      samplerate(44100),
      channels(0),
      file(nullptr),
      maxframes(0),
      datalimit(limit < WAV_MAX_DATA_BYTES ? limit : WAV_MAX_DATA_BYTES) {}

WavWriter::~WavWriter() {
  finishfile();
}

int WavWriter::createfile(const char *path, int samplerate, int channels) {
  finishfile();
  if (path == nullptr) return 0;
  FILE *f = fopen(path, "wb");
  if (f == nullptr) return 0;
  // The flush makes a full disk show here rather than as a file that holds
  // nothing; it also leaves the stream's buffer allocated, so later appends
  // from the audio thread do not allocate.
  static const unsigned char placeholder[HEADER_BYTES] = {};
  if (fwrite(placeholder, 1, HEADER_BYTES, f) != HEADER_BYTES || fflush(f) != 0) {
    fclose(f);
    return 0;
  }
  file = f;
  frames = 0;
  this->samplerate = samplerate;
  this->channels = channels;
  // Only mono and stereo frames can be appended.
  maxframes = channels == 1 || channels == 2 ? static_cast<int>(datalimit / (2u * channels)) : 0;
  return 1;
}

void WavWriter::appendmono(int n, const short *samples) {
  if (channels == 1) append(n, samples);
}

void WavWriter::appendstereo(int n, const short *interleaved) {
  if (channels == 2) append(n, interleaved);
}

void WavWriter::append(int n, const short *data) {
  // After a short write the file ends in the middle of what was sent, so
  // nothing more may follow it.
  if (file == nullptr || data == nullptr || n <= 0 || ferror(file)) return;
  int room = maxframes - frames;
  if (n > room) n = room;
  if (n <= 0) return;
  // Counted in whole frames, as many as the stream took.
  size_t written = fwrite(data, 2u * static_cast<unsigned>(channels), static_cast<size_t>(n), file);
  frames += static_cast<int>(written);
}

void WavWriter::finishfile() {
  if (file == nullptr) return;

  // Frames the stream accepted may still be lost when its buffer goes out;
  // the header then counts only the whole frames the file really holds.
  fflush(file);
  struct stat st;
  if (frames > 0 && fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode)) {
    long long held = (static_cast<long long>(st.st_size) - HEADER_BYTES) / (2 * channels);
    if (held < 0) held = 0;
    if (held < frames) frames = static_cast<int>(held);
  }

  // Unsigned arithmetic: the fields are unsigned 32-bit and 16-bit.
  const uint32_t framebytes = 2u * static_cast<uint32_t>(channels);
  const uint32_t datasize = static_cast<uint32_t>(frames) * framebytes;
  unsigned char header[HEADER_BYTES];
  puttag(header, "RIFF");
  put32(header + 4, 36u + datasize);
  puttag(header + 8, "WAVEfmt ");
  put32(header + 16, 16);  // format chunk size
  put16(header + 20, 1);   // PCM
  put16(header + 22, static_cast<uint32_t>(channels));
  put32(header + 24, static_cast<uint32_t>(samplerate));
  put32(header + 28, static_cast<uint32_t>(samplerate) * framebytes);
  put16(header + 32, framebytes);
  put16(header + 34, 16);  // bits per sample
  puttag(header + 36, "data");
  put32(header + 40, datasize);

  if (fseek(file, 0, SEEK_SET) == 0) fwrite(header, 1, HEADER_BYTES, file);
  fclose(file);
  file = nullptr;
}
