// Settings read once at start-up from the configuration file.
#pragma once

#define MAX_BANK_ROOT_DIRS 100

// The ranges of the audio format that the file, and the command line, accept.
constexpr int MIN_SAMPLE_RATE = 4000;
constexpr int MAX_SAMPLE_RATE = 1024000;
constexpr int MIN_SOUND_BUFFER_SIZE = 16;
constexpr int MAX_SOUND_BUFFER_SIZE = 8192;
constexpr int MIN_OSCIL_SIZE = 256;
constexpr int MAX_OSCIL_SIZE = 131072;

// The one configuration of the process. Filled by setup() on the main thread
// before any other thread starts; afterwards only the bank switch writes to it
// (bank_current). Every text is a heap buffer of max_string_size bytes, owned
// by this object.
class Config {
 public:
  // Only empties the fields: constant initialisation keeps the global usable
  // whatever the order of static construction. setup() gives the values.
  Config() = default;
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

  char *linux_oss_wave_out_dev = nullptr;
  char *linux_oss_seq_in_dev = nullptr;
  int sample_rate = 0;
  int sound_buffer_size = 0;
  int oscil_size = 0;
  int swap_stereo = 0;
  int windows_wave_out_id = 0;
  int windows_midi_in_id = 0;
  int bank_window_auto_close = 0;
  int dump_notes_to_file = 0;
  int dump_append = 0;
  int gzip_compression = 0;
  int interpolation = 0;
  char *dump_file = nullptr;
  char *bank_root[MAX_BANK_ROOT_DIRS]{};  // null: unset
  char *bank_current = nullptr;
  char *presets_root[MAX_BANK_ROOT_DIRS]{};  // null: unset
  int check_pad_synth = 0;
  int user_interface_mode = 0;
  int virtual_keyboard_layout = 0;
  int windows_wave_out_count = 0;
  int windows_midi_in_count = 0;
  int max_string_size = 0;
  char **midi_in_device_names = nullptr;
};

extern Config config;
