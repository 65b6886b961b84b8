// Engine start-up and shut-down, the bodies of the engine threads, and the command line.
#include "device/Program.h"

#include <getopt.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <iostream>

#include "core/Config.h"
#include "core/globals.h"
#include "device/KeyboardUI.h"
#include "device/MidiIn.h"
#include "device/NULLMidiIn.h"
#include "device/OSSOutput.h"
#include "engine/Master.h"
#include "engine/MidiEvent.h"

namespace {

const int realtimepriority = 50;
// The file names keep 999 characters, as their buffers of 1001 with a copy
// bound of 1000 would.
const size_t maxfilename = 999;

void keepname(std::string &name, const char *arg) {
  name.assign(arg);
  if (name.size() > maxfilename) name.resize(maxfilename);
}

// A decimal number as atoi reads it (leading blanks, a sign, digits up to the
// first other character; none gives 0), saturated to the int range instead of
// overflowing.
int readint(const char *text) {
  long long n = std::strtoll(text, nullptr, 10);
  if (n > INT_MAX) return INT_MAX;
  if (n < INT_MIN) return INT_MIN;
  return static_cast<int>(n);
}

// Lowers value to the largest accepted one, with a line saying so.
int capped(int value, int largest, const char *name) {
  if (value <= largest) return value;
  std::cerr << "\n" << name << " is too large. Adjusting to " << largest << "." << std::endl;
  return largest;
}

// -b and -r: a missing value or one below least is refused with the error
// line; a value above largest is capped.
bool readformat(const char *arg, int least, const char *error, int largest, const char *name,
                int &target) {
  int n = arg != nullptr ? readint(arg) : 0;
  if (arg == nullptr || n < least) {
    std::cerr << error << (arg != nullptr ? arg : "") << std::endl;
    return false;
  }
  target = capped(n, largest, name);
  return true;
}

// 2^ceil(log2(size - 1)) in double: 2^k + 1 rounds down to 2^k, 2^k + 2 up.
double oscilsizepower(int size) {
  return std::pow(2.0, std::ceil(std::log(static_cast<double>(size) - 1.0) / std::log(2.0)));
}

const char *const usagelines[] = {
    "  -h , --help \t\t\t\t display command-line help and exit",
    "  -l file, --load=FILE\t\t\t loads a .xmt file",
    "  -L file, --load-instrument=FILE\t\t loads a .xit file",
    "  -r SR, --sample-rate=SR\t\t set the sample rate SR",
    "  -b BS, --buffer-size=SR\t\t set the buffer size (granularity)",
    "  -o OS, --oscil-size=OS\t\t set the ADsynth oscil. size",
    "  -S , --swap\t\t\t\t swap Left <--> Right",
    "  -D , --dump\t\t\t\t Dumps midi note ON/OFF commands",
    "  -U , --no-gui\t\t\t\t Run Tessarovine without user interface",
};

}  // namespace

// ---- Command line ----------------------------------------------------------

void printusage() {
  std::cout << "Usage: tessarovine [OPTION]\n" << std::endl;
  for (const char *line : usagelines) std::cout << line << std::endl;
  std::cout << "\n" << std::endl;
}

int parseoptions(int argc, char **argv, ProgramOptions &options) {
  // Every long option takes its value only when joined by "=".
  static const struct option longoptions[] = {
      {"load", optional_argument, nullptr, 'l'},
      {"load-instrument", optional_argument, nullptr, 'L'},
      {"sample-rate", optional_argument, nullptr, 'r'},
      {"buffer-size", optional_argument, nullptr, 'b'},
      {"oscil-size", optional_argument, nullptr, 'o'},
      {"dump", optional_argument, nullptr, 'D'},
      {"swap", optional_argument, nullptr, 'S'},
      {"no-gui", optional_argument, nullptr, 'U'},
      {"not-use-jack", optional_argument, nullptr, 'A'},
      {"dummy", optional_argument, nullptr, 'Y'},
      {"help", optional_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };
  opterr = 0;
  optind = 1;
  for (;;) {
    int opt = getopt_long(argc, argv, "l:L:r:b:o:hSDUAY", longoptions, nullptr);
    if (opt == -1) break;
    const char *arg = optarg;
    switch (opt) {
      case '?':
        std::cerr << "ERROR:Bad option or parameter.\n" << std::endl;
        options.help = true;
        break;
      case 'h':
        options.help = true;
        break;
      case 'l':
        if (arg != nullptr) keepname(options.setupfile, arg);
        break;
      case 'L':
        if (arg != nullptr) keepname(options.instrumentfile, arg);
        break;
      case 'S':
        swaplr = 1;
        break;
      case 'b':
        if (!readformat(arg, 2, "ERROR:Incorrect buffer size: ", MAX_SOUND_BUFFER_SIZE,
                        "SOUND_BUFFER_SIZE", SOUND_BUFFER_SIZE))
          return 1;
        break;
      case 'r':
        if (!readformat(arg, MIN_SAMPLE_RATE, "ERROR:Incorrect sample rate: ", MAX_SAMPLE_RATE,
                        "SAMPLE_RATE", SAMPLE_RATE))
          return 1;
        break;
      case 'o': {
        int given = arg != nullptr ? readint(arg) : 0;
        int size = given < MIN_OSCIL_SIZE ? MIN_OSCIL_SIZE : given;
        // Compared in double: a huge request would overflow the int.
        double power = oscilsizepower(size);
        if (power > MAX_OSCIL_SIZE) {
          OSCIL_SIZE = capped(INT_MAX, MAX_OSCIL_SIZE, "OSCIL_SIZE");
          break;
        }
        OSCIL_SIZE = static_cast<int>(power);
        if (OSCIL_SIZE != given)
          std::cerr << "\nOSCIL_SIZE is wrong (must be 2^n) or too small. Adjusting to "
                    << OSCIL_SIZE << "." << std::endl;
        break;
      }
      default:  // -D (the dump starts after the options), -U, -A, -Y
        break;
    }
  }
  return 0;
}

// ---- Engine ----------------------------------------------------------------

void startengine() {
  std::cerr.setf(std::ios::fixed, std::ios::floatfield);
  std::cerr.precision(1);
  std::cerr << "\nSample Rate = \t\t" << SAMPLE_RATE << std::endl;
  std::cerr << "Sound Buffer Size = \t" << SOUND_BUFFER_SIZE << " samples" << std::endl;
  std::cerr << "Internal latency = \t" << SOUND_BUFFER_SIZE * 1000.0 / SAMPLE_RATE << " ms"
            << std::endl;
  std::cerr << "ADsynth Oscil.Size = \t" << OSCIL_SIZE << " samples" << std::endl;

  std::srand(static_cast<unsigned int>(std::time(nullptr)));
  filldenormalkillbuf();

  Master *m = new Master();
  m->swaplr = swaplr;
  master = m;
  audioout = usejackit ? nullptr : new OSSOutput();
  Midi = new NULLMidiIn();
}

void shutdownengine() {
  if (master != nullptr) pthread_mutex_lock(&master->mutex);
  delete audioout;
  audioout = nullptr;
  delete ui;
  ui = nullptr;
  delete Midi;
  Midi = nullptr;
  if (master != nullptr) {
    pthread_mutex_unlock(&master->mutex);
    delete master;  // its destructor destroys the mutex
    master = nullptr;
  }
  delete[] denormalkillbuf;
  denormalkillbuf = nullptr;
}

void setrealtimepriority() {
  sched_param param{};
  param.sched_priority = realtimepriority;
  pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
}

// ---- Threads ---------------------------------------------------------------

void *thread2(void *) {
  // On the heap, once: a large block would overflow the thread's stack.
  const int n = master->buffersize;
  float *outl = new float[n]();
  float *outr = new float[n]();
  setrealtimepriority();
  while (Pexitprogram.load() == 0) {
    pthread_mutex_lock(&master->mutex);
    master->renderbuffer(outl, outr);
    pthread_mutex_unlock(&master->mutex);
    if (audioout != nullptr) audioout->writebuffer(outl, outr);
  }
  delete[] outl;
  delete[] outr;
  return nullptr;
}

namespace {

// A note event as bytes; velocity 0 ends the note. The caller holds the lock.
void playnote(int chan, int note, int velocity) {
  const unsigned char ch = static_cast<unsigned char>(chan);
  const unsigned char key = static_cast<unsigned char>(note);
  const unsigned char vel = static_cast<unsigned char>(velocity);
  if (vel != 0)
    master->NoteOn(ch, key, vel);
  else
    master->NoteOff(ch, key);
}

}  // namespace

void *thread4(void *) {
  Sequencer &seq = master->sequencer;
  while (Pexitprogram.load() == 0) {
    for (int ntrack = 0; ntrack < NUM_MIDI_TRACKS && seq.playing.load() != 0; ++ntrack) {
      // The sequencer gives 0 after an event, so each track yields one per pass.
      int result;
      do {
        int chan = 0, type = 0, par1 = 0, par2 = 0;
        result = seq.nextevent(ntrack, chan, type, par1, par2);
        if (type > 0) {
          pthread_mutex_lock(&master->mutex);
          if (type == MIDIEVENT_NOTE) playnote(chan, par1, par2);
          pthread_mutex_unlock(&master->mutex);
        }
      } while (result > 0);
    }
    usleep(1000);
  }
  return nullptr;
}

void *midiinputthread(void *) {
  int type = MIDICOMMAND_NOTEOFF;
  unsigned char chan = 0;
  int *data = new int[MidiIn::datawords]();
  setrealtimepriority();
  while (Pexitprogram.load() == 0) {
    Midi->getmidimessage(type, chan, data);
    const unsigned char note = static_cast<unsigned char>(data[0]);
    pthread_mutex_lock(&master->mutex);
    if (type == MIDICOMMAND_NOTEON && note != 0)
      master->NoteOn(chan, note, static_cast<unsigned char>(data[1]));
    else if (type == MIDICOMMAND_NOTEOFF && note != 0)
      master->NoteOff(chan, note);
    else if (type == MIDICOMMAND_CONTROLLER)
      master->ControlChange(chan, data[0], data[1]);
    pthread_mutex_unlock(&master->mutex);
  }
  delete[] data;
  return nullptr;
}
