// The tuning: 12-tone equal temperament or a scale with an optional keyboard mapping.
#pragma once

#include <cstdio>

#include "core/XMLtree.h"

#define MAX_OCTAVE_SIZE 128          // degrees a scale can hold
#define MAX_MAPPING_SIZE 128         // entries of the keyboard mapping pattern
#define MICROTONAL_MAX_NAME_LEN 120  // bytes of the name and comment buffers
#define MAX_SCALA_LINE_SIZE 500      // bytes of one line read from a Scala file
#define MAX_TUNING_LINE_LEN 80       // characters of one line of a tuning or mapping text

// Turns a MIDI note into a frequency in Hz. One instance lives in the master;
// every part holds a pointer to it and asks for a frequency at each note-on
// under the engine lock. Its scale is replaced only when a whole text or file
// has been read (through parsebuffer).
class Microtonal {
 public:
  Microtonal();
  ~Microtonal();
  Microtonal(const Microtonal &) = delete;
  Microtonal &operator=(const Microtonal &) = delete;

  void setdefaults();

  // Frequency in Hz of a note, with keyshift in keys (part shift plus master
  // shift); -1.0 when the key is outside the mapped range, not mapped, or the
  // scale gives no finite positive frequency for it.
  float notefrequency(int note, int keyshift) const;

  int octavesizeused() const;                  // octavesize when the scale is on, else 12
  int differs(const Microtonal &other) const;  // 1 when any setting differs
  int equals(const Microtonal &other) const { return !differs(other); }

  // The contents of the branch "MICROTONAL"; the caller opens and enters it.
  void writeXML(XMLtree &xml) const;
  void readXML(XMLtree &xml);
  // 0, -1 when the file does not load, -10 when it holds no "MICROTONAL".
  int loadfile(const char *filename);
  int savefile(const char *filename) const;

  // Text forms. A tuning line is "a/b" (ratio), a decimal number (cents) or
  // an integer n (ratio n/1).
  int parsetuningline(int n, const char *text);  // -1 parsed into parsebuffer[n], 1 not
  // -1 on success, -2 when there is no line, else the index of the failed line.
  int parsetuningtext(const char *text);
  void parsemappingtext(const char *text);
  // Degree n of the active scale as text; 1 with an empty text when there is none.
  int formattuningline(int n, char *buffer, int size) const;

  // Scala files: 0 on success, 2 on any error; a failed load leaves the
  // scale (the mapping) as it was. A UTF-8 byte-order mark at the start is
  // skipped.
  int loadscalefile(const char *filename);
  int loadmappingfile(const char *filename);
  // Next line not beginning with "!" into buffer (MAX_SCALA_LINE_SIZE bytes);
  // 0 with the line, 1 at the end of the file.
  static int readscalaline(FILE *file, char *buffer);

  unsigned char Pinvertupdown;        // play the keyboard upside down
  unsigned char Pinvertupdowncenter;  // key about which it is mirrored
  unsigned char Penabled;             // use the scale; 0 is 12-tone equal temperament
  unsigned char Panote;               // reference note
  float Pafreq;                       // frequency of the reference note, Hz
  unsigned char Pscaleshift;          // scale shift in degrees, 64 = none
  unsigned char Pfirstkey;            // keys played when the mapping is on
  unsigned char Plastkey;
  unsigned char Pmiddlenote;  // key where the mapping's first entry sits
  unsigned char Pmapsize;     // used mapping entries, 1..128
  unsigned char Pmappingenabled;
  short Pmapping[MAX_MAPPING_SIZE];  // scale degree per key of the pattern; negative: unmapped
  unsigned char Pglobalfinedetune;   // 64 = none, one step = 1 cent
  char *Pname;                       // MICROTONAL_MAX_NAME_LEN bytes
  char *Pcomment;

  struct OctaveDegree {
    unsigned char type;  // 1 cents, 2 ratio
    float tuning;        // frequency ratio to the scale's base
    int x1;              // whole cents, or numerator
    int x2;              // millionths of a cent, or denominator
  };

  unsigned char octavesize;  // degrees of the scale, 1..128
  OctaveDegree octave[MAX_OCTAVE_SIZE];

 private:
  // Stores a cents value as degree n of parsebuffer; 1 when it gives no
  // finite ratio.
  int storecents(int n, double cents);
  // The whole cents and millionths of a cents degree, for its text form.
  static void setcentsparts(OctaveDegree &deg, double cents);

  OctaveDegree parsebuffer[MAX_OCTAVE_SIZE];
};
