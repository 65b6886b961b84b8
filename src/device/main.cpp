// The program entry: configuration, command line, engine start, threads, then the screen's event
// loop.
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "ScreenLibrary.h"
#include "core/Config.h"
#include "core/globals.h"
#include "device/KeyboardUI.h"
#include "device/Program.h"
#include "engine/Dump.h"
#include "engine/Master.h"
#include "engine/Part.h"

namespace {

// A closed standard descriptor would be handed to the next file opened, the
// audio device perhaps, and messages would then be written into the sound.
void openstandardfiles() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) continue;
    int nul = open("/dev/null", O_RDWR);
    if (nul >= 0 && nul != fd) {
      dup2(nul, fd);
      close(nul);
    }
  }
}

void printbanner() {
  std::cerr << "\nTessarovine 0.0.1 - a polyphonic software synthesizer" << std::endl;
  std::cerr << "Compiled: " << __DATE__ << " " << __TIME__ << std::endl;
  std::cerr << "This is free software under the GNU General Public License, version 2 or later;"
            << std::endl;
  std::cerr << "it comes with ABSOLUTELY NO WARRANTY." << std::endl << std::endl;
}

// The wake-lock files may be moved by the environment, so that a test run
// never writes to the system's.
void readenvironment() {
  const char *lock = std::getenv("TESS_WAKE_LOCK");
  const char *unlock = std::getenv("TESS_WAKE_UNLOCK");
  setwakelockfiles(lock != nullptr ? lock : wakelockfile,
                   unlock != nullptr ? unlock : wakeunlockfile);
}

bool startthread(pthread_t *thread, void *(*body)(void *), const char *name) {
  if (pthread_create(thread, nullptr, body, nullptr) == 0) return true;
  std::cerr << "ERROR:Could not start the " << name << " thread." << std::endl;
  return false;
}

}  // namespace

int main(int argc, char **argv) {
  openstandardfiles();
  readenvironment();
  config.setup();
  printbanner();
  if (argc == 1) std::cerr << "Try 'tessarovine --help' for command-line options." << std::endl;

  SOUND_BUFFER_SIZE = config.sound_buffer_size;
  SAMPLE_RATE = config.sample_rate;
  OSCIL_SIZE = config.oscil_size;
  swaplr = config.swap_stereo;

  ProgramOptions options;
  if (parseoptions(argc, argv, options) != 0) return 1;
  dump.start();
  if (options.help) {
    printusage();
    return 0;
  }

  startengine();

  // Before the threads: these loads run without the lock.
  if (options.setupfile.size() > 1) {
    if (master->loadfile(options.setupfile.c_str()) < 0) {
      std::fprintf(stderr, "ERROR:Could not load master file  %s .\n", options.setupfile.c_str());
      shutdownengine();
      return 1;
    }
    master->renderpadsamples();
    std::cout << "Master file loaded." << std::endl;
  }
  if (options.instrumentfile.size() > 1) {
    if (master->parts[0]->loadfile(options.instrumentfile.c_str()) < 0) {
      std::cerr << "ERROR:Could not load instrument file " << options.instrumentfile << "."
                << std::endl;
      shutdownengine();
      return 1;
    }
    master->parts[0]->renderpadsamples();
    std::cout << "Instrument file loaded." << std::endl;
  }

  bool audiothread = false;
  if (!usejackit) audiothread = startthread(&thr2, thread2, "audio");
  bool sequencerthread = startthread(&thr4, thread4, "sequencer");

  ui = new KeyboardUI(master);
  InkViewMain(master_main_handler);

  // No thread may run while the engine and the globals go away.
  Pexitprogram.store(1);
  if (audiothread) pthread_join(thr2, nullptr);
  if (sequencerthread) pthread_join(thr4, nullptr);
  shutdownengine();
  return 0;
}
