// The process configuration: defaults, the configuration file and the default roots.
#include "core/Config.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/XMLtree.h"

// Fills the process-wide settings in layers: built-in defaults first, then the values found in the
// XML file, then fallback folders for roots that are still unset. setup() runs the layers in that
// order, because loadfile passes each number's current value to readpar as its fallback. Saving
// goes the other way, building a tree under the same keys and writing it out as text. The text
// fields are heap buffers sized by one shared rule, and a null pointer means that nothing is held.
Config config;

namespace {

const char *const configfilename = "tessarovineXML.cfg";
const int defaultstringsize = 4000;  // bytes of every text buffer

// Used when the file sets no root 0; they replace entries 0..2.
const char *const defaultbankroots[] = {"/mnt/ext1/system/share/tessarovine/banks", "../banks",
                                        "banks"};
// setdefaultroots copies three entries from whichever array it is given, so both arrays need at
// least three.
const char *const defaultpresetsroots[] = {"./", "../presets", "presets"};

// The fallback serves an object that setup() has not filled: max_string_size is still 0 there, and
// buffers get 4000 bytes.
int textsize(const Config &c) {
  return c.max_string_size > 0 ? c.max_string_size : defaultstringsize;
}

// Cuts a longer value to size - 1 characters and still terminates it. value must not be null, and
// the result is released with delete[], as freetext does.
char *newtext(const Config &c, const char *value) {
  int size = textsize(c);
  char *text = new char[size]();
  std::snprintf(text, static_cast<size_t>(size), "%s", value);
  return text;
}

// Takes the pointer by reference so that the field itself becomes null. Freeing twice is then
// harmless, and setdefaultroots can recognise an unset root.
void freetext(char *&text) {
  delete[] text;
  text = nullptr;
}

// The device name loop relies on windows_midi_in_count still being the count the array was
// allocated with, so this must run before the count changes.
void freeall(Config &c) {
  freetext(c.linux_oss_wave_out_dev);
  freetext(c.linux_oss_seq_in_dev);
  freetext(c.dump_file);
  freetext(c.bank_current);
  if (c.midi_in_device_names != nullptr) {
    for (int i = 0; i < c.windows_midi_in_count; ++i) freetext(c.midi_in_device_names[i]);
    delete[] c.midi_in_device_names;
    c.midi_in_device_names = nullptr;
  }
  c.clearbankroots();
  c.clearpresetsroots();
}

// Clears the buffer first, so a missing key leaves the setting empty.
void readtext(const Config &c, XMLtree &xml, const char *name, char *&field) {
  // Only needed when loadfile runs on an object without buffers, for instance before setup().
  if (field == nullptr) field = newtext(c, "");
  xml.readparstr(name, field, textsize(c));
}

// The branch number is the slot number. A slot missing from the file is skipped and keeps its
// earlier root, so a file with only branches 0 and 5 leaves slots 1 to 4 alone.
void readroots(const Config &c, XMLtree &xml, const char *branch, const char *key, char **roots) {
  for (int i = 0; i < MAX_BANK_ROOT_DIRS; ++i) {
    if (!xml.enterbranch(branch, i)) continue;
    freetext(roots[i]);
    roots[i] = newtext(c, "");  // set even when the string is missing
    xml.readparstr(key, roots[i], textsize(c));
    xml.exitbranch();
  }
}

// Slot 0 alone decides. If the file sets only roots 1 and 5, root 1 is replaced by a default and
// root 5 stays. An empty root 0 read from the file counts as set, because its buffer is not null.
void setdefaultroots(const Config &c, char **roots, const char *const *defaults) {
  if (roots[0] != nullptr) return;
  for (int i = 0; i < 3; ++i) {
    freetext(roots[i]);
    roots[i] = newtext(c, defaults[i]);
  }
}

// Writes the slot index as the branch number, so gaps between roots survive a save and a later
// readroots.
void writeroots(XMLtree &xml, const char *branch, const char *key, char *const *roots) {
  for (int i = 0; i < MAX_BANK_ROOT_DIRS; ++i) {
    if (roots[i] == nullptr) continue;
    xml.beginbranch(branch, i);
    xml.writeparstr(key, roots[i]);
    xml.endbranch();
  }
}

const char *orempty(const char *text) {
  return text != nullptr ? text : "";
}

}  // namespace

// Owns every text, roots and the current bank included.
Config::~Config() {
  freeall(*this);
}

void Config::setup() {
  freeall(*this);  // a second setup starts afresh

  sample_rate = 11025;
  oscil_size = 1024;
  sound_buffer_size = 256;
  // Set ahead of the first newtext call below, which takes its buffer size from it.
  max_string_size = defaultstringsize;
  swap_stereo = 0;
  linux_oss_wave_out_dev = newtext(*this, "/dev/sound/dsp");
  linux_oss_seq_in_dev = newtext(*this, "/dev/sequencer");
  dump_file = newtext(*this, "tessarovine_dump.txt");
  gzip_compression = 3;
  windows_midi_in_count = 1;
  windows_wave_out_id = 0;
  windows_midi_in_id = 0;
  bank_window_auto_close = 0;
  dump_notes_to_file = 0;
  dump_append = 1;
  interpolation = 0;
  check_pad_synth = 1;
  user_interface_mode = 0;
  virtual_keyboard_layout = 1;
  windows_wave_out_count = 1;
  // Allocation, filling and freeall all use the same count, so a new count needs a new array.
  midi_in_device_names = new char *[windows_midi_in_count];
  for (int i = 0; i < windows_midi_in_count; ++i) midi_in_device_names[i] = newtext(*this, "");
  bank_current = newtext(*this, "./testbnk");

  loadfile(configfilename);

  // Has to follow loadfile, since a root 0 from the file suppresses the defaults.
  setdefaultroots(*this, bank_root, defaultbankroots);
  setdefaultroots(*this, presets_root, defaultpresetsroots);
}

void Config::loadfile(const char *filename) {
  if (filename == nullptr) return;
  XMLtree xml;
  // No file, not XML or no root: every field keeps its value, oscil_size included.
  if (xml.loadXMLfile(filename) < 0) return;

  if (xml.enterbranch("CONFIGURATION")) {
    sample_rate = xml.readpar("sample_rate", sample_rate, MIN_SAMPLE_RATE, MAX_SAMPLE_RATE);
    sound_buffer_size = xml.readpar("sound_buffer_size", sound_buffer_size, MIN_SOUND_BUFFER_SIZE,
                                    MAX_SOUND_BUFFER_SIZE);
    // Both limits, 256 and 131072, are powers of two, so the rounding at the end of this method
    // keeps an accepted size in range: 300 becomes 512 and 131072 stays.
    oscil_size = xml.readpar("oscil_size", oscil_size, MIN_OSCIL_SIZE, MAX_OSCIL_SIZE);
    swap_stereo = xml.readpar("swap_stereo", swap_stereo, 0, 1);
    bank_window_auto_close = xml.readpar("bank_window_auto_close", bank_window_auto_close, 0, 1);
    dump_notes_to_file = xml.readpar("dump_notes_to_file", dump_notes_to_file, 0, 1);
    dump_append = xml.readpar("dump_append", dump_append, 0, 1);
    readtext(*this, xml, "dump_file", dump_file);
    gzip_compression = xml.readpar("gzip_compression", gzip_compression, 0, 9);
    readtext(*this, xml, "bank_current", bank_current);
    interpolation = xml.readpar("interpolation", interpolation, 0, 1);
    check_pad_synth = xml.readpar("check_pad_synth", check_pad_synth, 0, 1);
    user_interface_mode = xml.readpar("user_interface_mode", user_interface_mode, 0, 2);
    virtual_keyboard_layout =
        xml.readpar("virtual_keyboard_layout", virtual_keyboard_layout, 0, 10);
    readroots(*this, xml, "BANKROOT", "bank_root", bank_root);
    readroots(*this, xml, "PRESETSROOT", "presets_root", presets_root);
    readtext(*this, xml, "linux_oss_wave_out_dev", linux_oss_wave_out_dev);
    readtext(*this, xml, "linux_oss_seq_in_dev", linux_oss_seq_in_dev);
    windows_wave_out_id =
        xml.readpar("windows_wave_out_id", windows_wave_out_id, 0, windows_wave_out_count);
    windows_midi_in_id =
        xml.readpar("windows_midi_in_id", windows_midi_in_id, 0, windows_midi_in_count);
    xml.exitbranch();
  }

  // The smallest power of two not below oscil_size - 1, in double precision:
  // 1025 gives 1024, 1026 gives 2048.
  if (oscil_size > 1)
    oscil_size =
        static_cast<int>(std::pow(2.0, std::ceil(std::log(oscil_size - 1.0) / std::log(2.0))));
}

// The keys must match those in loadfile, or a saved setting is not found again. The device counts,
// the device names and max_string_size are not written.
void Config::savefile(const char *filename) {
  if (filename == nullptr) return;
  XMLtree xml;
  xml.beginbranch("CONFIGURATION");
  xml.writepar("sample_rate", sample_rate);
  xml.writepar("sound_buffer_size", sound_buffer_size);
  xml.writepar("oscil_size", oscil_size);
  xml.writepar("swap_stereo", swap_stereo);
  xml.writepar("bank_window_auto_close", bank_window_auto_close);
  xml.writepar("dump_notes_to_file", dump_notes_to_file);
  xml.writepar("dump_append", dump_append);
  xml.writeparstr("dump_file", orempty(dump_file));
  xml.writepar("gzip_compression", gzip_compression);
  xml.writepar("check_pad_synth", check_pad_synth);
  xml.writeparstr("bank_current", orempty(bank_current));
  xml.writepar("user_interface_mode", user_interface_mode);
  xml.writepar("virtual_keyboard_layout", virtual_keyboard_layout);
  writeroots(xml, "BANKROOT", "bank_root", bank_root);
  writeroots(xml, "PRESETSROOT", "presets_root", presets_root);
  xml.writepar("interpolation", interpolation);
  xml.writeparstr("linux_oss_wave_out_dev", orempty(linux_oss_wave_out_dev));
  xml.writeparstr("linux_oss_seq_in_dev", orempty(linux_oss_seq_in_dev));
  xml.writepar("windows_wave_out_id", windows_wave_out_id);
  xml.writepar("windows_midi_in_id", windows_midi_in_id);
  xml.endbranch();

  // The configuration file is always plain text, whatever gzip level is set;
  // writing at level 0 directly leaves every level field untouched.
  char *text = xml.writeXMLstring();
  // Without a text nothing is written, and a file already at that name stays as it was.
  if (text == nullptr) return;
  XMLtree::writecompressedfile(filename, 0, text);
  // This string is released with free, unlike the texts of Config, which come from new[].
  std::free(text);
}

void Config::save() {
  savefile(configfilename);
}

// The size test comes before the cast, which would turn a negative size into a huge one. A short
// buffer gets a truncated, terminated name.
void Config::defaultfilename(char *name, int size) {
  if (name == nullptr || size <= 0) return;
  std::snprintf(name, static_cast<size_t>(size), "%s", configfilename);
}

// Leaves all slots unset; the default roots come back only through setdefaultroots, which setup()
// calls.
void Config::clearbankroots() {
  for (int i = 0; i < MAX_BANK_ROOT_DIRS; ++i) freetext(bank_root[i]);
}

void Config::clearpresetsroots() {
  for (int i = 0; i < MAX_BANK_ROOT_DIRS; ++i) freetext(presets_root[i]);
}
