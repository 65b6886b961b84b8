// The XML document behind every file and text the system stores or loads.
#pragma once

#include <mxml.h>

#include <cstddef>
#include <string>

#include "core/DataFile.h"

// A document over a Mini-XML tree. A new tree already holds the common
// skeleton; its owner adds one branch after it. Writers append to the current
// element, readers search its direct children by "name". Used by one thread at
// a time; created for one load or save and deleted by its creator.
class XMLtree {
 public:
  XMLtree();
  ~XMLtree();
  XMLtree(const XMLtree &) = delete;
  XMLtree &operator=(const XMLtree &) = delete;

  // Writers leave out disabled or default sections while this is set.
  bool compact;

  // Whole files, plain or gzip-compressed at config.gzip_compression.
  // 0 on success; -1 unreadable/unwritable, -2 not XML (or not serialisable),
  // -3 no "Tessarovine-data" root.
  int loadXMLfile(const std::string &filename);
  int writeXMLfile(const std::string &filename) const;

  // Whole document as text allocated with malloc (the caller frees it), or null.
  char *writeXMLstring() const;
  // 1 when the text parsed and holds the root element, else 0.
  int loadXMLstring(const char *xmldata);

  // Writing.
  mxml_node_t *addparams(const char *name, unsigned int pairs, ...);
  void beginbranch(const std::string &name);
  void beginbranch(const std::string &name, int id);
  void endbranch();
  void writepar(const std::string &name, int value);
  void writeparreal(const std::string &name, float value);
  void writeparbool(const std::string &name, int value);
  // Text that XML cannot carry (control characters other than tab, line
  // feed and carriage return, bytes that are not UTF-8) is stored with %XX
  // escapes and escaped="yes"; readparstr undoes them.
  void writeparstr(const std::string &name, const std::string &value);
  void writePADsynthused(int value);

  // Reading; a missing element yields the default.
  int enterbranch(const std::string &name);
  int enterbranch(const std::string &name, int id);
  void exitbranch();
  int readbranchid(int min, int max);
  int readpar(const std::string &name, int defaultpar, int min, int max);
  int readpar127(const std::string &name, int defaultpar);
  int readparbool(const std::string &name, int defaultpar);
  float readparreal(const std::string &name, float defaultpar);
  float readparreal(const std::string &name, float defaultpar, float min, float max);
  void readparstr(const std::string &name, char *par, int maxstrlen);
  std::string readparstr(const std::string &name, const std::string &defaultpar);
  int readPADsynthused();

  // Version attributes of the loaded root (2, 4, 1 for a new tree).
  int versionmajor;
  int versionminor;
  int versionrevision;

  // Number conversion in the classic "C" locale, whatever the process locale.
  static std::string inttostring(int x);
  static std::string realtostring(float x);
  static int stringtoint(const char *str);
  static float stringtoreal(const char *str);

  // The whole file (gzip or plain) as text allocated with new[], or null,
  // also for what is not a regular file and for a file or text longer than
  // limit bytes.
  static char *readcompressedfile(const std::string &filename, size_t limit = MAX_DATA_FILE_SIZE);
  // Level 0 writes plain text, else gzip at the level clamped to 1..9.
  // 0 on success, -1 on any failure; the old file survives a failed write
  // (written beside it and renamed into place, keeping its mode). A file the
  // user may not write is left alone with -1; one in a directory the user may
  // not write, and a device, is written in place. Through a symbolic link the
  // file it points to is written, also when it does not exist yet.
  static int writecompressedfile(const std::string &filename, int compression, const char *xmldata);

 private:
  void clear();

  mxml_node_t *document;
  mxml_node_t *dataroot;
  mxml_node_t *current;
  mxml_node_t *information;
};
