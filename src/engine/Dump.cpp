// The note dump: header, event lines, flushing and the closing statistics.
#include "engine/Dump.h"

#include <time.h>

#include <climits>

#include "core/Config.h"
#include "core/globals.h"

// Constructed with no file open, so the writers return at their null check until start() succeeds.
Dump dump;

namespace {

// The file is flushed after every this many event lines.
const int linesperflush = 27;
// The pitch wheel's controller code.
const int pitchwheelcode = 1000;

}  // namespace

Dump::Dump()
    : file(nullptr), tick(0), linessinceflush(0), keyspressed(0), samplerate(0), buffersize(0) {}

Dump::~Dump() { finish(); }

void Dump::finish() {
  std::lock_guard<std::mutex> guard(filelock);
  // Makes a repeated call harmless: after an explicit finish(), the destructor adds no second
  // statistics line.
  if (file == nullptr) return;
  // Computed in double; a format without a rate gives no duration.
  double seconds = samplerate > 0 ? static_cast<double>(gettick()) * buffersize / samplerate : 0.0;
  // Converting a double outside the int range is undefined, so it is clamped first; a tick count
  // that has wrapped gives a negative duration.
  if (seconds > INT_MAX) seconds = INT_MAX;
  if (seconds < INT_MIN) seconds = INT_MIN;
  std::fprintf(file, "\n# statistics: duration = %d seconds; keyspressed = %d\n\n\n\n",
               static_cast<int>(seconds), keyspressed);
  std::fclose(file);
  file = nullptr;  // writers racing the exit find the dump off
  // The tick count is not reset, so a dump started later continues its stamps and duration from
  // there.
  linessinceflush = 0;
  keyspressed = 0;
}

void Dump::start() {
  std::lock_guard<std::mutex> guard(filelock);
  if (file != nullptr || config.dump_notes_to_file == 0 || config.dump_file == nullptr) return;
  file = std::fopen(config.dump_file, config.dump_append != 0 ? "a" : "w");
  if (file == nullptr) return;

  // Stored here so that the statistics use the same format as the header: 1000 ticks of 256
  // samples at 44100 print as 5 seconds.
  samplerate = SAMPLE_RATE;
  buffersize = SOUND_BUFFER_SIZE;
  if (config.dump_append != 0) std::fprintf(file, "#************************************\n");
  time_t now = time(nullptr);
  char date[64];  // ctime_r needs at least 26 bytes
  if (ctime_r(&now, date) == nullptr) date[0] = '\0';
  // The text from ctime_r ends in its own newline, so a blank line follows.
  std::fprintf(file, "#date/time = %s\n", date);
  std::fprintf(file, "#1 tick = %g milliseconds\n",
               samplerate > 0 ? buffersize * 1000.0 / samplerate : 0.0);
  std::fprintf(file, "SAMPLERATE = %d\n", samplerate);
  std::fprintf(file, "TICKSIZE = %d #samples\n", buffersize);
  std::fprintf(file, "\n\nSTART\n");
}

void Dump::writenote(unsigned char chan, unsigned char note, unsigned char vel) {
  std::lock_guard<std::mutex> guard(filelock);
  if (file == nullptr || note == 0) return;
  if (vel > 0) {
    std::fprintf(file, "N %d -> %d %d %d \n", gettick(), chan, note, vel);
    keyspressed++;
  } else {
    std::fprintf(file, "n %d -> %d %d \n", gettick(), chan, note);
  }
  flushrule();
}

void Dump::writecontroller(unsigned char chan, int type, int par) {
  std::lock_guard<std::mutex> guard(filelock);
  if (file == nullptr) return;
  // Pitch wheel lines leave out the code: at tick 12 on channel 0, value 50 gives "P 12 -> 0 50".
  if (type == pitchwheelcode)
    std::fprintf(file, "P %d -> %d %d\n", gettick(), chan, par);
  else
    std::fprintf(file, "C %d -> %d %d %d\n", gettick(), chan, type, par);
  flushrule();
}

// The caller must hold filelock with the file open. The 27th line triggers the flush, so an abrupt
// end loses at most 26 finished event lines.
void Dump::flushrule() {
  if (++linessinceflush >= linesperflush) {
    std::fflush(file);
    linessinceflush = 0;
  }
}
