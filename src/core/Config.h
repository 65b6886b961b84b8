// Settings read once at start-up from the configuration file.
#pragma once

#define MAX_BANK_ROOT_DIRS 100

// The one configuration of the process. Filled by setup() on the main thread
// before any other thread starts; afterwards only the bank switch writes to it
// (bank_current). Every text is a heap buffer of max_string_size bytes.
class Config {
 public:
  Config();
  ~Config();
  Config(const Config &) = delete;
  Config &operator=(const Config &) = delete;

  // Defaults, then "tessarovineXML.cfg" from the working directory, then the
  // default bank and preset roots where the file sets none.
  void setup();
  void loadfile(const char *filename);
  void savefile(const char *filename);
  void save();
  void defaultfilename(char *name, int size);
  void clearbankroots();
  void clearpresetsroots();

  char *linux_oss_wave_out_dev;
  char *linux_oss_seq_in_dev;
  int sample_rate;
  int sound_buffer_size;
  int oscil_size;
  int swap_stereo;
  int windows_wave_out_id;
  int windows_midi_in_id;
  int bank_window_auto_close;
  int dump_notes_to_file;
  int dump_append;
  int gzip_compression;
  int interpolation;
  char *dump_file;
  char *bank_root[MAX_BANK_ROOT_DIRS];  // null: unset
  char *bank_current;
  char *presets_root[MAX_BANK_ROOT_DIRS];  // null: unset
  int check_pad_synth;
  int user_interface_mode;
  int virtual_keyboard_layout;
  int windows_wave_out_count;
  int windows_midi_in_count;
  int max_string_size;
  char **midi_in_device_names;
};

extern Config config;
