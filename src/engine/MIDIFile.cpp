// Standard MIDI File reader: whole-file load, chunk and event parsing.
#include "engine/MIDIFile.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/DataFile.h"
#include "engine/MidiTrackStore.h"

namespace {

static_assert(MAX_DATA_FILE_SIZE <= static_cast<size_t>(INT_MAX),
              "a file's size is kept in an int");

const unsigned char headerid[4] = {0x4D, 0x54, 0x68, 0x64};  // "MThd"
const unsigned char trackid[4] = {0x4D, 0x54, 0x72, 0x6B};   // "MTrk"
const unsigned int headerlength = 6;
// Every tick lasts 1.5 ms: 15 units of 0.1 ms.
const double deltaunitspertick = 15.0;

// Reads up to n bytes at offset; fewer only at the end of the file.
size_t readat(int fd, unsigned char *buf, size_t n, off_t offset) {
  size_t done = 0;
  while (done < n) {
    ssize_t r = pread(fd, buf + done, n - done, offset + static_cast<off_t>(done));
    if (r <= 0) break;
    done += static_cast<size_t>(r);
  }
  return done;
}

}  // namespace

MIDIFile::MIDIFile() : owner(nullptr), data(nullptr), size(0), position(0), endflag(false) {}

MIDIFile::~MIDIFile() {
  clearfile();
}

void MIDIFile::clearfile() {
  delete[] data;
  data = nullptr;
  size = 0;
  position = 0;
  endflag = false;
}

int MIDIFile::loadfile(const char *filename) {
  clearfile();
  if (filename == nullptr) return -1;

  size_t length = 0;
  int fd = opendatafile(filename, &length);
  if (fd < 0) return -1;

  unsigned char id[4];
  if (readat(fd, id, 4, 0) != 4 || std::memcmp(id, headerid, 4) != 0) {
    close(fd);
    return -1;
  }

  // The whole file is read at once; its size fits an int.
  int filesize = static_cast<int>(length);
  data = new (std::nothrow) unsigned char[static_cast<size_t>(filesize)]();
  if (data == nullptr) {
    close(fd);
    return -1;
  }
  size = filesize;
  // A file that shrank meanwhile leaves zeros at the end.
  readat(fd, data, static_cast<size_t>(size), 0);
  close(fd);
  return 0;
}

int MIDIFile::parsemidifile(MidiTrackStore *ownerstore) {
  owner = ownerstore;

  unsigned char id[4];
  for (int i = 0; i < 4; ++i) id[i] = readbyte();
  unsigned int length = readint32();
  if (endflag || std::memcmp(id, headerid, 4) != 0 || length != headerlength) {
    clearfile();
    owner = nullptr;
    return -1;
  }

  unsigned int format = readint16();
  std::printf("format %d\n", static_cast<int>(format));
  unsigned int ntracks = readint16();
  std::printf("ntracks %d\n", static_cast<int>(ntracks));
  unsigned int division = readint16();
  std::printf("division %d\n", static_cast<int>(division));

  int tracks = ntracks > MAX_MIDIFILE_TRACKS ? MAX_MIDIFILE_TRACKS : static_cast<int>(ntracks);
  for (int n = 0; n < tracks; ++n) {
    if (parsetrack(n) < 0) {
      clearfile();
      owner = nullptr;
      return -1;
    }
  }

  std::printf("\n\nCURRENT File position is = 0x%x\n", static_cast<unsigned int>(position));
  std::printf("\nMIDI file succesfully parsed.\n");
  owner = nullptr;
  return 0;
}

int MIDIFile::parsetrack(int ntrack) {
  std::printf("\n--==*Reading track %d **==--\n", ntrack);

  // Track chunks follow each other with nothing between them.
  for (unsigned char expected : trackid)
    if (readbyte() != expected || endflag) return -1;

  unsigned int length = readint32();
  std::printf("size = %d\n", static_cast<int>(length));
  if (endflag) return -1;
  int start = position;
  // A file ending right after the length field still counts the track as read.
  if (position >= size) {
    std::printf("End Track\n");
    return 0;
  }

  unsigned char status = 0;  // the running status, per track
  while (true) {
    unsigned int ticks = readvarlen();
    // A data byte here continues the running status, which survives meta and
    // system-exclusive messages too.
    if ((peekbyte() & 0x80) != 0) status = readbyte();

    if (addtimeevent(ntrack, ticks) < 0) return -1;

    int chan = status & 0x0F;
    int result = 0;
    if (status >= 0x80 && status <= 0x8F) {
      result = parsenoteoff(ntrack, chan, 0);
    } else if (status >= 0x90 && status <= 0x9F) {
      result = parsenoteon(ntrack, chan, 0);
    } else if (status >= 0xB0 && status <= 0xBF) {
      result = parsecontrolchange(ntrack, chan, 0);
    } else if ((status >= 0xA0 && status <= 0xAF) || (status >= 0xE0 && status <= 0xEF)) {
      result = skipbytes(2);  // aftertouch, pitch wheel
    } else if (status >= 0xC0 && status <= 0xDF) {
      result = skipbytes(1);  // program change, channel pressure
    } else if (status == 0xF0) {
      while (!endflag && readbyte() != 0xF7) {
      }
      if (endflag) {
        position = size - 1;
        result = -1;
      }
    } else if (status == 0xF7) {
      result = skipbytes(readvarlen());
    } else if (status == 0xFF) {
      result = parsemetaevent();
    } else {
      // Other system messages, or a track that begins with a data byte.
      readbyte();
      std::printf("UNKNOWN message! 0x%x\n", static_cast<unsigned int>(status));
      return -1;
    }
    if (result < 0 || endflag) return -1;

    // Compared unsigned: the length field may exceed the int range.
    unsigned int consumed = static_cast<unsigned int>(position - start);
    if (consumed == length) {
      std::printf("End Track\n");
      return 0;
    }
    if (consumed > length) return -1;
  }
}

int MIDIFile::parsenoteoff(int ntrack, int chan, unsigned int ticks) {
  unsigned char note = readbyte();
  if (skipbytes(1) < 0 || endflag) return -1;  // the release velocity is not used
  int dt = scaledeltatime(ticks);
  if (addevent(ntrack, dt, chan, MIDIEVENT_NOTE, note, 0) < 0) return -1;
  std::printf("Note off:%d \n", note);
  return 0;
}

int MIDIFile::parsenoteon(int ntrack, int chan, unsigned int ticks) {
  unsigned char note = readbyte();
  unsigned char velocity = readbyte();
  if (endflag) return -1;
  std::printf("[dt %d ]  Note on:%d %d\n", static_cast<int>(ticks), note, velocity);
  int dt = scaledeltatime(ticks);
  return addevent(ntrack, dt, chan, MIDIEVENT_NOTE, note, velocity);
}

int MIDIFile::parsecontrolchange(int ntrack, int chan, unsigned int ticks) {
  unsigned char number = readbyte();
  unsigned char value = readbyte();
  if (endflag) return -1;
  std::printf("[dt %d] Control change:%d %d\n", static_cast<int>(ticks), number, value);
  int dt = scaledeltatime(ticks);
  return addevent(ntrack, dt, chan, MIDIEVENT_CONTROLLER, number, value);
}

// Pitch-wheel messages are skipped by the track parser; this only traces one.
int MIDIFile::parsepitchwheel(int, int, unsigned int ticks) {
  unsigned char low = readbyte();
  unsigned char high = readbyte();
  if (endflag) return -1;
  std::printf("[dt %d] Pitch wheel:%d\n", static_cast<int>(ticks), low + 128 * high);
  return 0;
}

int MIDIFile::parsemetaevent() {
  unsigned char type = readbyte();
  // One byte, not a variable-length number: longer meta texts are misread.
  unsigned char length = readbyte();
  if (endflag) return -1;
  std::printf("meta-event type=0x%x  length=%d\n", static_cast<unsigned int>(type), length);
  return skipbytes(length);
}

int MIDIFile::addtimeevent(int ntrack, unsigned int ticks) {
  return addevent(ntrack, scaledeltatime(ticks), 0, MIDIEVENT_TIME, 0, 0);
}

int MIDIFile::addevent(int ntrack, int deltatime, int chan, int type, int par1, int par2) {
  owner->scratch.deltatime = deltatime;
  owner->scratch.channel = chan;
  owner->scratch.type = type;
  owner->scratch.par1 = par1;
  owner->scratch.par2 = par2;
  return MidiTrackStore::writeevent(&owner->miditrack[ntrack].record, &owner->scratch);
}

int MIDIFile::scaledeltatime(unsigned int ticks) {
  std::printf("DT=%d\n", static_cast<int>(ticks));
  double dt = ticks * deltaunitspertick;
  // Long delays saturate instead of wrapping into negative times.
  if (dt > static_cast<double>(INT_MAX)) return INT_MAX;
  return static_cast<int>(dt);
}

unsigned char MIDIFile::readbyte() {
  if (position >= size) {
    endflag = true;
    return 0;
  }
  return data[position++];
}

unsigned char MIDIFile::peekbyte() {
  if (position >= size) {
    endflag = true;
    return 0;
  }
  return data[position];
}

unsigned int MIDIFile::readint32() {
  unsigned int result = 0;
  for (int i = 0; i < 4; ++i) result = (result << 8) | readbyte();
  return endflag ? 0 : result;
}

unsigned int MIDIFile::readint16() {
  unsigned int result = 0;
  for (int i = 0; i < 2; ++i) result = (result << 8) | readbyte();
  return endflag ? 0 : result;
}

unsigned int MIDIFile::readvarlen() {
  // Unsigned, so an overlong number wraps instead of overflowing.
  unsigned int result = 0;
  unsigned char b;
  do {
    b = readbyte();
    if (endflag) return result << 7;
    result = (result << 7) | (b & 0x7F);
  } while ((b & 0x80) != 0);
  return result;
}

int MIDIFile::skipbytes(unsigned int n) {
  // Compared with the bytes left before moving, so a huge n cannot overflow.
  unsigned int left = position < size ? static_cast<unsigned int>(size - position) : 0;
  if (n > left) {
    endflag = true;
    position = size > 0 ? size - 1 : 0;
    return -1;
  }
  position += static_cast<int>(n);
  return 0;
}
