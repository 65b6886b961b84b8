// The tuning: note frequencies, its XML branch, and the tuning texts and Scala files.
#include "params/Microtonal.h"

#include <locale.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/DataFile.h"

namespace {

// Largest numerator or denominator a ratio degree keeps; beyond it the
// degree is stored in cents.
const int MAX_RATIO_TERM = 2097151;

// Smallest cents value a degree may have.
const double MIN_CENTS = 0.000001;

// Remainder of a by d in 0..d-1 (d > 0), whatever the sign of a. Every key,
// degree and octave reduction goes through it: notes below the reference and
// inverted degrees give negative left sides.
int floormod(int a, int d) {
  const int r = a % d;
  return r < 0 ? r + d : r;
}

// The matching quotient, rounded toward minus infinity.
int floordiv(int a, int d) {
  return (a - floormod(a, d)) / d;
}

float validfrequency(float freq) {
  return (std::isfinite(freq) && freq > 0.0f) ? freq : -1.0f;
}

enum NumberRead { NUMBER_MISSING, NUMBER_OK, NUMBER_OUT_OF_RANGE };

// A decimal integer at the start of text (leading blanks skipped); *end is
// the first character after it.
NumberRead readint(const char *text, int *value, const char **end) {
  char *stop = nullptr;
  errno = 0;
  const long v = std::strtol(text, &stop, 10);
  *end = stop;
  if (stop == text) return NUMBER_MISSING;
  if (errno == ERANGE || v < INT_MIN || v > INT_MAX) return NUMBER_OUT_OF_RANGE;
  *value = static_cast<int>(v);
  return NUMBER_OK;
}

// Decimal numbers are written with a point whatever the process locale.
locale_t clocale() {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return c;
}

// A decimal number at the start of text; infinities, NaN and values beyond
// a double are out of range.
NumberRead readreal(const char *text, double *value) {
  char *stop = nullptr;
  const locale_t c = clocale();
  const double v = c ? strtod_l(text, &stop, c) : std::strtod(text, &stop);
  if (stop == text) return NUMBER_MISSING;
  if (!std::isfinite(v)) return NUMBER_OUT_OF_RANGE;  // overflow gives an infinity
  *value = v;
  return NUMBER_OK;
}

// Cuts the next line off a tuning or mapping text: it ends at any control
// character, which is consumed, or after MAX_TUNING_LINE_LEN characters.
// line holds MAX_TUNING_LINE_LEN + 1 bytes. False at the end of the text.
bool nextline(const char **text, char *line) {
  // Bytes are compared unsigned: UTF-8 letters are not control characters.
  const unsigned char *p = reinterpret_cast<const unsigned char *>(*text);
  if (*p == 0) return false;
  int len = 0;
  while (len < MAX_TUNING_LINE_LEN && p[len] >= 32) {
    line[len] = static_cast<char>(p[len]);
    len++;
  }
  line[len] = 0;
  p += len;
  if (len < MAX_TUNING_LINE_LEN && *p != 0) p++;
  *text = reinterpret_cast<const char *>(p);
  return true;
}

// The pitch value of a Scala degree line: its first word. The rest of the
// line is free text, which may hold "/" or "." without changing the form.
void firstword(const char *line, char *word, int size) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(line);
  while (*p != 0 && *p <= ' ') p++;
  int len = 0;
  while (len < size - 1 && *p > ' ') word[len++] = static_cast<char>(*p++);
  word[len] = 0;
}

int clampint(int v, int lo, int hi) {
  return v < lo ? lo : (v > hi ? hi : v);
}

// Strict tolerance of differs(), in double.
bool floatdiffers(float a, float b) {
  const double d = static_cast<double>(a) - static_cast<double>(b);
  return d >= 0.0001 || d <= -0.0001;
}

struct FileCloser {
  FILE *file;
  ~FileCloser() {
    if (file != nullptr) std::fclose(file);
  }
};

// Skips a UTF-8 byte-order mark at the start of a file; anything else is
// read as it is.
void skipbyteordermark(FILE *file) {
  const int c = std::fgetc(file);
  if (c == 0xEF) {
    if (std::fgetc(file) == 0xBB && std::fgetc(file) == 0xBF) return;
    std::rewind(file);  // not a mark after all
  } else if (c != EOF) {
    std::ungetc(c, file);
  }
}

}  // namespace

void Microtonal::setcentsparts(OctaveDegree &deg, double cents) {
  deg.x1 = static_cast<int>(std::floor(cents));  // fits: the ratio of these cents is finite
  // The fraction is taken in double, then converted to float and scaled in
  // float, as degrees were always made. A fraction that rounds up to 1 would
  // print as a seventh digit, so it stops at the last millionth.
  const float fraction = static_cast<float>(cents - std::floor(cents));
  deg.x2 = static_cast<int>(std::floor(fraction * 1000000.0f));
  if (deg.x2 > 999999) deg.x2 = 999999;
  // The float steps can fall just short of a millionth the value reaches;
  // the text would then parse back one millionth lower, and lower again on
  // every round. The text of the next millionth decides, read as the parser
  // reads it.
  if (deg.x1 >= 0 && deg.x2 < 999999) {
    char text[32];
    std::snprintf(text, sizeof(text), "%d.%06d", deg.x1, deg.x2 + 1);
    double next = 0.0;
    if (readreal(text, &next) == NUMBER_OK && next <= cents) deg.x2++;
  }
}

Microtonal::Microtonal() {
  Pname = new char[MICROTONAL_MAX_NAME_LEN];
  Pcomment = new char[MICROTONAL_MAX_NAME_LEN];
  std::memset(Pname, 0, MICROTONAL_MAX_NAME_LEN);
  std::memset(Pcomment, 0, MICROTONAL_MAX_NAME_LEN);
  setdefaults();
}

Microtonal::~Microtonal() {
  delete[] Pname;
  delete[] Pcomment;
}

void Microtonal::setdefaults() {
  Pinvertupdown = 0;
  Pinvertupdowncenter = 60;
  octavesize = 12;
  Penabled = 0;
  Pglobalfinedetune = 64;
  Panote = 69;
  Pafreq = 440.0f;
  Pscaleshift = 64;
  Pfirstkey = 0;
  Plastkey = 127;
  Pmiddlenote = 60;
  Pmapsize = 12;
  Pmappingenabled = 0;

  for (int i = 0; i < MAX_MAPPING_SIZE; i++) Pmapping[i] = static_cast<short>(i);

  for (int i = 0; i < MAX_OCTAVE_SIZE; i++) {
    OctaveDegree deg;
    deg.type = 1;
    deg.tuning = static_cast<float>(std::pow(2.0, (i % 12 + 1) / 12.0));
    deg.x1 = (i % 12) * 100 + 100;
    deg.x2 = 0;
    octave[i] = deg;
    parsebuffer[i] = deg;
  }
  octave[11].type = 2;
  octave[11].x1 = 2;
  octave[11].x2 = 1;

  std::snprintf(Pname, MICROTONAL_MAX_NAME_LEN, "%s", "12tET");
  std::snprintf(Pcomment, MICROTONAL_MAX_NAME_LEN, "%s", "Equal Temperament 12 notes per octave");
}

int Microtonal::octavesizeused() const {
  return Penabled != 0 ? octavesize : 12;
}

// Powers are taken in double and the products stored as float where the
// steps below convert; keep the casts where they are, stored scales and
// parts' pitch tests depend on the exact rounding.
float Microtonal::notefrequency(int note, int keyshift) const {
  if (Pinvertupdown != 0 && (Pmappingenabled == 0 || Penabled == 0))
    note = static_cast<int>(Pinvertupdowncenter) * 2 - note;

  // 1 cent per step; the division is floating, not integer.
  const float globalfinedetunerap =
      static_cast<float>(std::pow(2.0, (Pglobalfinedetune - 64.0) / 1200.0));

  if (Penabled == 0)
    return validfrequency(static_cast<float>(std::pow(2.0, (note - Panote + keyshift) / 12.0) *
                                             Pafreq * globalfinedetunerap));

  const int N = octavesize;
  const float period = octave[N - 1].tuning;
  const int scaleshift = floormod(static_cast<int>(Pscaleshift) - 64, N);

  // The key shift moves along the scale's own degrees.
  float rap_keyshift = 1.0f;
  if (keyshift != 0) {
    const int kskey = floormod(keyshift, N);
    const int ksoct = floordiv(keyshift, N);
    const float degree = (kskey == 0) ? 1.0f : octave[kskey - 1].tuning;
    rap_keyshift = static_cast<float>(degree * std::pow(period, ksoct));
  }

  if (Pmappingenabled == 0) {
    const int nt = note - Panote + scaleshift;
    const int ntkey = floormod(nt, N);
    const int ntoct = (nt - ntkey) / N;  // exact
    float freq =
        static_cast<float>(octave[(ntkey + N - 1) % N].tuning * std::pow(period, ntoct) * Pafreq);
    if (ntkey == 0) freq /= period;  // degree 0 is the period of the octave below
    if (scaleshift != 0) freq /= octave[scaleshift - 1].tuning;
    return validfrequency(rap_keyshift * (freq * globalfinedetunerap));
  }

  if (note < Pfirstkey || note > Plastkey) return -1.0f;

  // Ratio between the reference note and the middle note: the mapped keys
  // between them count as degrees.
  const int minus = static_cast<int>(Panote) - static_cast<int>(Pmiddlenote);
  const int distance = minus < 0 ? -minus : minus;
  int mapped = 0;
  for (int i = 0; i < distance; i++)
    if (Pmapping[i % Pmapsize] >= 0) mapped++;
  float rap_anote_middlenote = 1.0f;
  if (mapped != 0)
    rap_anote_middlenote =
        static_cast<float>(octave[(mapped - 1) % N].tuning * std::pow(period, (mapped - 1) / N));
  if (minus < 0) rap_anote_middlenote = 1.0f / rap_anote_middlenote;

  const int offset = note - Pmiddlenote;
  int degkey = Pmapping[floormod(offset, Pmapsize)];
  if (degkey < 0) return -1.0f;
  int degoct = floordiv(offset, Pmapsize);

  // Mirrored degrees at or above N come out negative: floordiv and floormod
  // keep them inside the degree table.
  if (Pinvertupdown != 0) {
    degkey = N - degkey - 1;
    degoct = -degoct;
  }

  const int j = degkey + scaleshift;
  const int k = floormod(j, N);
  const float degree = (k == 0) ? 1.0f : octave[k - 1].tuning;
  float freq = static_cast<float>(std::pow(period, degoct + floordiv(j, N)) * degree);
  freq *= Pafreq / rap_anote_middlenote;
  freq = globalfinedetunerap * freq;
  if (scaleshift != 0) freq /= octave[scaleshift - 1].tuning;
  return validfrequency(rap_keyshift * freq);
}

int Microtonal::differs(const Microtonal &other) const {
  if (Pinvertupdown != other.Pinvertupdown) return 1;
  if (Pinvertupdowncenter != other.Pinvertupdowncenter) return 1;
  if (octavesize != other.octavesize) return 1;
  if (Penabled != other.Penabled) return 1;
  if (Panote != other.Panote) return 1;
  if (floatdiffers(Pafreq, other.Pafreq)) return 1;
  if (Pscaleshift != other.Pscaleshift) return 1;
  if (Pfirstkey != other.Pfirstkey) return 1;
  if (Plastkey != other.Plastkey) return 1;
  if (Pmiddlenote != other.Pmiddlenote) return 1;
  if (Pmapsize != other.Pmapsize) return 1;
  if (Pmappingenabled != other.Pmappingenabled) return 1;
  for (int i = 0; i < MAX_MAPPING_SIZE; i++)
    if (Pmapping[i] != other.Pmapping[i]) return 1;
  for (int i = 0; i < octavesize; i++) {
    if (floatdiffers(octave[i].tuning, other.octave[i].tuning)) return 1;
    if (octave[i].type != other.octave[i].type) return 1;
    if (octave[i].x1 != other.octave[i].x1) return 1;
    if (octave[i].x2 != other.octave[i].x2) return 1;
  }
  if (std::strcmp(Pname, other.Pname) != 0) return 1;
  if (std::strcmp(Pcomment, other.Pcomment) != 0) return 1;
  if (Pglobalfinedetune != other.Pglobalfinedetune) return 1;
  return 0;
}

void Microtonal::writeXML(XMLtree &xml) const {
  xml.writeparstr("name", Pname);
  xml.writeparstr("comment", Pcomment);

  xml.writeparbool("invert_up_down", Pinvertupdown);
  xml.writepar("invert_up_down_center", Pinvertupdowncenter);

  xml.writeparbool("enabled", Penabled);
  xml.writepar("global_fine_detune", Pglobalfinedetune);

  xml.writepar("a_note", Panote);
  xml.writeparreal("a_freq", Pafreq);

  if (Penabled == 0 && xml.compact) return;

  xml.beginbranch("SCALE");
  xml.writepar("scale_shift", Pscaleshift);
  xml.writepar("first_key", Pfirstkey);
  xml.writepar("last_key", Plastkey);
  xml.writepar("middle_note", Pmiddlenote);

  xml.beginbranch("OCTAVE");
  xml.writepar("octave_size", octavesize);
  for (int i = 0; i < octavesize; i++) {
    xml.beginbranch("DEGREE", i);
    if (octave[i].type == 1) {
      // Stored as the ratio despite the key's name; files rely on it.
      xml.writeparreal("cents", octave[i].tuning);
    }
    if (octave[i].type == 2) {
      xml.writepar("numerator", octave[i].x1);
      xml.writepar("denominator", octave[i].x2);
    }
    xml.endbranch();
  }
  xml.endbranch();

  xml.beginbranch("KEYBOARD_MAPPING");
  xml.writepar("map_size", Pmapsize);
  xml.writepar("mapping_enabled", Pmappingenabled);
  for (int i = 0; i < Pmapsize; i++) {
    xml.beginbranch("KEYMAP", i);
    xml.writepar("degree", Pmapping[i]);
    xml.endbranch();
  }
  xml.endbranch();

  xml.endbranch();
}

void Microtonal::readXML(XMLtree &xml) {
  xml.readparstr("name", Pname, MICROTONAL_MAX_NAME_LEN);
  xml.readparstr("comment", Pcomment, MICROTONAL_MAX_NAME_LEN);

  Pinvertupdown = static_cast<unsigned char>(xml.readparbool("invert_up_down", Pinvertupdown));
  Pinvertupdowncenter =
      static_cast<unsigned char>(xml.readpar127("invert_up_down_center", Pinvertupdowncenter));

  Penabled = static_cast<unsigned char>(xml.readparbool("enabled", Penabled));
  Pglobalfinedetune =
      static_cast<unsigned char>(xml.readpar127("global_fine_detune", Pglobalfinedetune));

  Panote = static_cast<unsigned char>(xml.readpar127("a_note", Panote));
  Pafreq = xml.readparreal("a_freq", Pafreq, 1.0f, 10000.0f);

  if (xml.enterbranch("SCALE") == 0) return;

  Pscaleshift = static_cast<unsigned char>(xml.readpar127("scale_shift", Pscaleshift));
  Pfirstkey = static_cast<unsigned char>(xml.readpar127("first_key", Pfirstkey));
  Plastkey = static_cast<unsigned char>(xml.readpar127("last_key", Plastkey));
  Pmiddlenote = static_cast<unsigned char>(xml.readpar127("middle_note", Pmiddlenote));

  if (xml.enterbranch("OCTAVE")) {
    octavesize =
        static_cast<unsigned char>(xml.readpar("octave_size", octavesize, 1, MAX_OCTAVE_SIZE));
    for (int i = 0; i < octavesize; i++) {
      if (xml.enterbranch("DEGREE", i) == 0) continue;
      OctaveDegree &deg = octave[i];
      deg.x2 = 0;
      // The ratio of a cents degree; a zero, negative or non-finite one
      // would silence or break every note, so it keeps the current ratio.
      const float ratio = xml.readparreal("cents", deg.tuning);
      if (std::isfinite(ratio) && ratio > 0.0f) deg.tuning = ratio;
      deg.x1 = xml.readpar("numerator", deg.x1, 1, MAX_RATIO_TERM);
      deg.x2 = xml.readpar("denominator", deg.x2, 0, MAX_RATIO_TERM);
      deg.type = deg.x2 != 0 ? 2 : 1;
      if (deg.type == 2)
        deg.tuning = static_cast<float>(deg.x1) / static_cast<float>(deg.x2);
      else
        // Only the ratio is stored: the text form follows it, so that an
        // edit of that text keeps the pitch.
        setcentsparts(deg, 1200.0 * std::log2(static_cast<double>(deg.tuning)));
      xml.exitbranch();
    }
    xml.exitbranch();
  }

  if (xml.enterbranch("KEYBOARD_MAPPING")) {
    Pmapsize = static_cast<unsigned char>(xml.readpar("map_size", Pmapsize, 1, MAX_MAPPING_SIZE));
    Pmappingenabled =
        static_cast<unsigned char>(xml.readpar127("mapping_enabled", Pmappingenabled));
    for (int i = 0; i < Pmapsize; i++) {
      if (xml.enterbranch("KEYMAP", i) == 0) continue;
      Pmapping[i] = static_cast<short>(xml.readpar("degree", Pmapping[i], -1, 127));
      xml.exitbranch();
    }
    xml.exitbranch();
  }

  xml.exitbranch();
}

int Microtonal::loadfile(const char *filename) {
  XMLtree xml;
  if (xml.loadXMLfile(filename) != 0) return -1;
  if (xml.enterbranch("MICROTONAL") == 0) return -10;
  readXML(xml);
  xml.exitbranch();
  return 0;
}

int Microtonal::savefile(const char *filename) const {
  XMLtree xml;
  xml.beginbranch("MICROTONAL");
  writeXML(xml);
  xml.endbranch();
  return xml.writeXMLfile(filename);
}

int Microtonal::storecents(int n, double cents) {
  const float tuning = static_cast<float>(std::pow(2.0, cents / 1200.0));
  if (!std::isfinite(tuning)) return 1;
  OctaveDegree &deg = parsebuffer[n];
  deg.type = 1;
  deg.tuning = tuning;
  setcentsparts(deg, cents);
  return -1;
}

int Microtonal::parsetuningline(int n, const char *text) {
  if (n < 0 || n >= MAX_OCTAVE_SIZE || text == nullptr) return 1;

  int x1 = -1, x2 = -1;
  double cents = -1.0;
  bool ratio;
  const char *end = nullptr;

  if (std::strchr(text, '/') != nullptr) {
    if (readint(text, &x1, &end) != NUMBER_OK || *end != '/') return 1;
    if (readint(end + 1, &x2, &end) != NUMBER_OK) return 1;
    if (x1 < 0 || x2 < 0) return 1;
    if (x2 == 0) x2 = 1;
    ratio = true;
  } else if (std::strchr(text, '.') != nullptr) {
    if (readreal(text, &cents) != NUMBER_OK) return 1;
    if (!(cents >= MIN_CENTS)) return 1;
    ratio = false;
  } else {
    if (readint(text, &x1, &end) == NUMBER_OUT_OF_RANGE) return 1;
    x2 = 1;
    ratio = true;
  }

  if (ratio) {
    if (x1 <= 0) x1 = 1;
    if (x1 <= MAX_RATIO_TERM && x2 <= MAX_RATIO_TERM) {
      OctaveDegree &deg = parsebuffer[n];
      deg.type = 2;
      deg.tuning = static_cast<float>(x1) / static_cast<float>(x2);
      deg.x1 = x1;
      deg.x2 = x2;
      return -1;
    }
    // Too large for the stored ratio terms: keep the interval as cents.
    cents = 1200.0 * std::log2(static_cast<double>(x1) / static_cast<double>(x2));
    if (!(cents >= MIN_CENTS)) return 1;  // no cents text could express it
  }
  return storecents(n, cents);
}

int Microtonal::parsetuningtext(const char *text) {
  if (text == nullptr) return -2;
  char line[MAX_TUNING_LINE_LEN + 1];
  int nl = 0;
  while (nl < MAX_OCTAVE_SIZE && nextline(&text, line)) {
    if (line[0] == 0) continue;
    if (parsetuningline(nl, line) > 0) return nl;
    nl++;
  }
  if (nl == 0) return -2;
  octavesize = static_cast<unsigned char>(nl);
  for (int i = 0; i < nl; i++) octave[i] = parsebuffer[i];
  return -1;
}

void Microtonal::parsemappingtext(const char *text) {
  for (int i = 0; i < MAX_MAPPING_SIZE; i++) Pmapping[i] = -1;
  char line[MAX_TUNING_LINE_LEN + 1];
  int tx = 0;
  while (text != nullptr && tx < MAX_MAPPING_SIZE && nextline(&text, line)) {
    if (line[0] == 0) continue;
    int degree = -1;
    const char *end = nullptr;
    if (readint(line, &degree, &end) != NUMBER_OK) degree = -1;
    Pmapping[tx++] = static_cast<short>(clampint(degree, -1, 127));
  }
  Pmapsize = static_cast<unsigned char>(tx > 0 ? tx : 1);
}

int Microtonal::formattuningline(int n, char *buffer, int size) const {
  if (buffer == nullptr || size <= 0) return 1;
  buffer[0] = 0;
  if (n < 0 || n >= octavesize) return 1;
  const OctaveDegree &deg = octave[n];
  if (deg.type == 1)
    std::snprintf(buffer, static_cast<size_t>(size), "%d.%06d", deg.x1, deg.x2);
  else
    std::snprintf(buffer, static_cast<size_t>(size), "%d/%d", deg.x1, deg.x2);
  return 0;
}

int Microtonal::readscalaline(FILE *file, char *buffer) {
  for (;;) {
    int len = 0;
    bool any = false;
    int c;
    // The rest of an overlong line is dropped, never read as a line of its own.
    while ((c = std::fgetc(file)) != EOF) {
      any = true;
      if (c == '\n') break;
      if (len < MAX_SCALA_LINE_SIZE - 1) buffer[len++] = static_cast<char>(c);
    }
    buffer[len] = 0;
    if (!any) return 1;
    if (buffer[0] != '!') return 0;
  }
}

int Microtonal::loadscalefile(const char *filename) {
  FileCloser closer{fopendatafile(filename)};
  FILE *file = closer.file;
  if (file == nullptr) return 2;
  skipbyteordermark(file);

  char line[MAX_SCALA_LINE_SIZE];
  if (readscalaline(file, line) != 0) return 2;
  char description[MICROTONAL_MAX_NAME_LEN];
  int len = 0;
  while (len < MICROTONAL_MAX_NAME_LEN - 1 && static_cast<unsigned char>(line[len]) >= 32) {
    description[len] = line[len];
    len++;
  }
  description[len] = 0;

  if (readscalaline(file, line) != 0) return 2;
  int count = MAX_OCTAVE_SIZE;  // a count line without a number
  const char *end = nullptr;
  if (readint(line, &count, &end) == NUMBER_OUT_OF_RANGE) return 2;
  if (count < 1 || count > MAX_OCTAVE_SIZE) return 2;

  // A degree that does not parse refuses the whole file: a half-read scale
  // would play wrong notes without a word.
  for (int i = 0; i < count; i++) {
    if (readscalaline(file, line) != 0) return 2;
    char word[MAX_SCALA_LINE_SIZE];
    firstword(line, word, MAX_SCALA_LINE_SIZE);
    if (parsetuningline(i, word) > 0) return 2;
  }

  std::snprintf(Pname, MICROTONAL_MAX_NAME_LEN, "%s", description);
  std::snprintf(Pcomment, MICROTONAL_MAX_NAME_LEN, "%s", description);
  octavesize = static_cast<unsigned char>(count);
  for (int i = 0; i < count; i++) octave[i] = parsebuffer[i];
  return 0;
}

int Microtonal::loadmappingfile(const char *filename) {
  FileCloser closer{fopendatafile(filename)};
  FILE *file = closer.file;
  if (file == nullptr) return 2;
  skipbyteordermark(file);

  // Everything is read into locals and stored only once the whole file has
  // been read: a file that breaks off leaves the mapping as it was.
  char line[MAX_SCALA_LINE_SIZE];
  const char *end = nullptr;
  int header[5];  // map size, first key, last key, middle note, reference note
  for (int k = 0; k < 5; k++) {
    if (readscalaline(file, line) != 0) return 2;
    int value = 0;
    if (readint(line, &value, &end) != NUMBER_OK) return 2;
    header[k] = clampint(value, 0, 127);
  }
  const int mapsize = header[0];

  if (readscalaline(file, line) != 0) return 2;
  double freq = 0.0;
  if (readreal(line, &freq) != NUMBER_OK) return 2;

  if (readscalaline(file, line) != 0) return 2;  // the octave degree; the scale says it

  short mapping[MAX_MAPPING_SIZE];
  for (int i = 0; i < mapsize; i++) {
    if (readscalaline(file, line) != 0) return 2;
    int degree = -1;
    if (readint(line, &degree, &end) != NUMBER_OK) degree = -1;  // "x": key not mapped
    mapping[i] = static_cast<short>(clampint(degree, -1, 127));
  }

  Pfirstkey = static_cast<unsigned char>(header[1]);
  Plastkey = static_cast<unsigned char>(header[2]);
  Pmiddlenote = static_cast<unsigned char>(header[3]);
  Panote = static_cast<unsigned char>(header[4]);
  Pafreq = static_cast<float>(freq < 1.0 ? 1.0 : (freq > 10000.0 ? 10000.0 : freq));
  if (mapsize == 0) {
    // No pattern: one entry, and the mapping off.
    Pmapsize = 1;
    Pmapping[0] = 0;
    Pmappingenabled = 0;
    return 0;
  }
  Pmapsize = static_cast<unsigned char>(mapsize);
  for (int i = 0; i < mapsize; i++) Pmapping[i] = mapping[i];
  Pmappingenabled = 1;
  return 0;
}
