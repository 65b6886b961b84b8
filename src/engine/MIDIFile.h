// Reader of Standard MIDI Files into the record lists of a track store.
#pragma once

class MidiTrackStore;

// Tracks read from one file; the store's last track is never filled.
constexpr int MAX_MIDIFILE_TRACKS = 15;

// Reads a whole file into memory, then parses its tracks into per-track event
// lists: a time event (MIDIEVENT_TIME) before every MIDI event carries its
// delay, followed by a note or controller event where the MIDI event is one.
// Tempo and division are not applied: one tick lasts 1.5 ms. Prints a trace of
// everything it reads to standard output. Owned and used only by the
// Sequencer, on the thread that loads the file.
class MIDIFile {
 public:
  MIDIFile();
  ~MIDIFile();
  MIDIFile(const MIDIFile &) = delete;
  MIDIFile &operator=(const MIDIFile &) = delete;

  // Reads the whole file; 0, or -1 when it cannot be opened, does not begin
  // with "MThd", is not a regular file, or is too large for an int size.
  int loadfile(const char *filename);
  // Parses the loaded data from the current position into the owner's record
  // lists; 0, or -1 (the data is then freed; the lists keep what was parsed).
  int parsemidifile(MidiTrackStore *ownerstore);
  // Frees the data and starts over.
  void clearfile();

  // Scaled delay of a time event: (int)(ticks * 15.0), in 0.1 ms, clamped to
  // the int range. Prints "DT=%d\n" with the ticks.
  static int scaledeltatime(unsigned int ticks);

 private:
  int parsetrack(int ntrack);
  int parsenoteoff(int ntrack, int chan, unsigned int ticks);
  int parsenoteon(int ntrack, int chan, unsigned int ticks);
  int parsecontrolchange(int ntrack, int chan, unsigned int ticks);
  int parsepitchwheel(int ntrack, int chan, unsigned int ticks);
  int parsemetaevent();
  int addtimeevent(int ntrack, unsigned int ticks);
  int addevent(int ntrack, int deltatime, int chan, int type, int par1, int par2);

  // Byte readers on `data` at `position`. A read that passes the end sets
  // `endflag` and gives 0; reading the very last byte is not a pass.
  unsigned char readbyte();
  unsigned char peekbyte();
  unsigned int readint32();
  unsigned int readint16();
  unsigned int readvarlen();
  // 0, or -1 with `endflag` set and `position` at the last byte when fewer
  // than n bytes are left.
  int skipbytes(unsigned int n);

  MidiTrackStore *owner;  // set only while parsemidifile runs
  unsigned char *data;    // the whole file
  int size;               // bytes in data
  int position;           // read position
  bool endflag;           // a read went past the end of data
};
