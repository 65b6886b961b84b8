// Engine start-up and shut-down, the bodies of the engine threads, and the command line.
#pragma once

#include <string>

// Everything here runs in the program's one process: startengine on the main
// thread before any other thread exists, the thread bodies on their own
// threads, shutdownengine on the main thread once those have ended.

// Prints the format, seeds rand() with the time, fills the denormal block,
// builds the master, the OSS output (unless usejackit) and the MIDI input.
void startengine();
// Releases what startengine built, the keyboard screen included; the audio
// and sequencer threads must have ended.
void shutdownengine();

// The audio thread: renders under the engine lock and writes to audioout
// until Pexitprogram is set.
void *thread2(void *arg);
// The sequencer thread: turns due note events into note calls, 1 ms apart.
void *thread4(void *arg);
// Applies commands from Midi to the master; nothing starts it.
void *midiinputthread(void *arg);
// FIFO scheduling at priority 50 for the calling thread; a refusal is ignored.
void setrealtimepriority();

// What the command line asks for, after the configuration's values.
struct ProgramOptions {
  std::string setupfile;       // -l; at most 999 characters kept
  std::string instrumentfile;  // -L; at most 999 characters kept
  bool help = false;           // -h or a bad option
};

// Parses the command line into the format globals, swaplr and options,
// printing its messages on standard error. 0, or 1 when a value is refused
// (the process then ends with that status).
int parseoptions(int argc, char **argv, ProgramOptions &options);
// The usage text on standard output.
void printusage();
