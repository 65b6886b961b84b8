// The XML document: skeleton, typed parameter elements, text and file I/O.
#include "core/XMLtree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <new>
#include <sstream>

#include "core/Config.h"
#include "core/DataFile.h"

namespace {

// The declaration is an element whose name is the whole text; Mini-XML writes
// names beginning with '?' without a closing tag.
const char *const declarationname = "?xml version=\"1.0\" encoding=\"UTF-8\"?";
const char *const rootname = "Tessarovine-data";
// Short enough that the root's opening tag breaks only once, before "version-revision".
const char *const authortext = "Tessarovine engine";
const int majorversion = 2;
const int minorversion = 4;
const int revisionversion = 1;

const int wrapcolumn = 72;  // attribute lists break before passing this column
const int chunksize = 500;  // bytes per read of a whole file

// Marks a string element whose text carries %XX escapes (see writeparstr).
const char *const escapedattr = "escaped";

void silenterror(const char *) {}

// Mini-XML keeps its error callback and wrap margin per thread, so they are set
// before every parse or save rather than once.
void quietmxml() {
  mxmlSetErrorCallback(silenterror);
  mxmlSetWrapMargin(wrapcolumn);
}

// A line break before every opening tag but the declaration's and before every
// closing tag but a string's, so a string's text keeps exactly its bytes.
const char *whitespace(mxml_node_t *node, int where) {
  const char *name = mxmlGetElement(node);
  if (name == nullptr) return nullptr;
  if (where == MXML_WS_BEFORE_OPEN) return std::strncmp(name, "?xml", 4) == 0 ? nullptr : "\n";
  if (where == MXML_WS_BEFORE_CLOSE) return std::strcmp(name, "string") == 0 ? nullptr : "\n";
  return nullptr;
}

bool iselement(mxml_node_t *node, const char *name) {
  if (mxmlGetType(node) != MXML_ELEMENT) return false;
  const char *n = mxmlGetElement(node);
  return n != nullptr && std::strcmp(n, name) == 0;
}

// First element of that name at any depth, the top itself included.
mxml_node_t *findanywhere(mxml_node_t *top, const char *name) {
  if (top == nullptr) return nullptr;
  if (iselement(top, name)) return top;
  return mxmlFindElement(top, top, name, nullptr, nullptr, MXML_DESCEND);
}

// First direct child element of that name whose attribute equals the value;
// no attribute test when attr is null.
mxml_node_t *findchild(mxml_node_t *parent, const char *name, const char *attr, const char *value) {
  if (parent == nullptr) return nullptr;
  for (mxml_node_t *n = mxmlGetFirstChild(parent); n != nullptr; n = mxmlGetNextSibling(n)) {
    if (!iselement(n, name)) continue;
    if (attr == nullptr) return n;
    const char *v = mxmlElementGetAttr(n, attr);
    if (v != nullptr && std::strcmp(v, value) == 0) return n;
  }
  return nullptr;
}

// Length of the character at s when XML 1.0 allows it and Mini-XML keeps it
// as it is; 0 when the byte must be escaped. Carriage returns are kept: the
// loader reads them back as they are. U+FEFF is escaped because Mini-XML drops it.
size_t keptlength(const unsigned char *s, size_t n) {
  unsigned int c = s[0];
  if (c < 0x80) return (c >= 0x20 || c == '\t' || c == '\n' || c == '\r') ? 1 : 0;
  size_t len;
  unsigned int lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;  // overlong
    if (c == 0xED) hi = 0x9F;  // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;  // overlong
    if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  if (n < len || s[1] < lo || s[1] > hi) return 0;
  for (size_t i = 2; i < len; ++i)
    if ((s[i] & 0xC0) != 0x80) return 0;
  if (len == 3 && c == 0xEF) {
    if (s[1] == 0xBB && s[2] == 0xBF) return 0;  // U+FEFF
    if (s[1] == 0xBF && s[2] >= 0xBE) return 0;  // U+FFFE, U+FFFF
  }
  return len;
}

bool needsescape(const std::string &text) {
  const unsigned char *s = reinterpret_cast<const unsigned char *>(text.data());
  size_t n = text.size();
  for (size_t i = 0; i < n;) {
    size_t k = keptlength(s + i, n - i);
    if (k == 0) return true;
    i += k;
  }
  return false;
}

const char hexdigits[] = "0123456789ABCDEF";

std::string escapetext(const std::string &text) {
  const unsigned char *s = reinterpret_cast<const unsigned char *>(text.data());
  size_t n = text.size();
  std::string out;
  out.reserve(n + 16);
  for (size_t i = 0; i < n;) {
    size_t k = keptlength(s + i, n - i);
    if (k == 0 || s[i] == '%') {
      out += '%';
      out += hexdigits[s[i] >> 4];
      out += hexdigits[s[i] & 15];
      ++i;
    } else {
      out.append(text, i, k);
      i += k;
    }
  }
  return out;
}

int hexvalue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string unescapetext(const char *text) {
  std::string out;
  size_t n = std::strlen(text);
  for (size_t i = 0; i < n; ++i) {
    int h = -1, l = -1;
    if (text[i] == '%' && i + 2 < n) {
      h = hexvalue(text[i + 1]);
      l = hexvalue(text[i + 2]);
    }
    if (h >= 0 && l >= 0) {
      out += static_cast<char>(h * 16 + l);
      i += 2;
    } else {
      out += text[i];  // a lone '%' stays as it is
    }
  }
  return out;
}

// The text of a string element, escapes undone; false when it has none.
bool stringtext(mxml_node_t *element, std::string &text) {
  if (element == nullptr) return false;
  mxml_node_t *child = mxmlGetFirstChild(element);
  if (child == nullptr || mxmlGetType(child) != MXML_OPAQUE) return false;
  const char *t = mxmlGetOpaque(child);
  if (t == nullptr) return false;
  const char *esc = mxmlElementGetAttr(element, escapedattr);
  if (esc != nullptr && std::strcmp(esc, "yes") == 0)
    text = unescapetext(t);
  else
    text = t;
  return true;
}

bool writeall(int fd, const char *data, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Writes the text into an open descriptor, plain or as gzip at that level;
// the descriptor stays open.
bool writestream(int fd, int compression, const char *xmldata) {
  if (compression == 0) return writeall(fd, xmldata, std::strlen(xmldata));
  if (compression > 9) compression = 9;
  if (compression < 1) compression = 1;
  char mode[8];
  std::snprintf(mode, sizeof(mode), "wb%d", compression);
  int gzfd = dup(fd);  // gzclose closes its own descriptor
  if (gzfd < 0) return false;
  gzFile gz = gzdopen(gzfd, mode);
  if (gz == nullptr) {
    close(gzfd);
    return false;
  }
  bool ok = gzputs(gz, xmldata) >= 0;
  if (gzclose(gz) != Z_OK) ok = false;  // the buffered rest is written here
  return ok;
}

std::atomic<unsigned int> tempcounter{0};

// Links followed on the way to the file a save writes, as the system's own
// limit on a path.
const int MAXLINKS = 40;

// The file a save writes: the path itself, or for a symbolic link the file it
// points to, through every link of a chain, also when that file does not
// exist yet. False for a loop of links or one that cannot be read.
bool savetarget(const std::string &filename, std::string &target) {
  if (char *resolved = realpath(filename.c_str(), nullptr)) {
    target = resolved;
    std::free(resolved);
    return true;
  }
  std::string path = filename;
  for (int depth = 0; depth < MAXLINKS; ++depth) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      target = path;
      return true;
    }
    char link[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), link, sizeof(link));
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof(link))) return false;
    const std::string destination(link, static_cast<size_t>(n));
    if (destination[0] == '/') {
      path = destination;
    } else {
      const size_t slash = path.rfind('/');
      path = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + destination;
    }
  }
  return false;
}

// Writes the text straight into an existing regular file (truncated first,
// synced at the end) or device, without the temporary beside it.
int writeinplace(const std::string &target, bool regular, int compression, const char *xmldata) {
  int fd = open(target.c_str(), O_WRONLY | O_CLOEXEC | (regular ? O_TRUNC : 0));
  if (fd < 0) return -1;
  bool ok = writestream(fd, compression, xmldata);
  if (ok && regular && fsync(fd) != 0) ok = false;
  if (close(fd) != 0) ok = false;
  return ok ? 0 : -1;
}

// A gzip stream cut short ends the reads without a failed one; zlib
// remembers it as Z_BUF_ERROR.
bool streamok(gzFile gz) {
  int errnum = Z_OK;
  gzerror(gz, &errnum);
  return errnum == Z_OK;
}

// Reads the stream to its end and counts its text; false on a failed or cut
// stream and, as soon as the count passes it, for a text beyond the limit.
bool textlength(gzFile gz, size_t limit, size_t &length) {
  char chunk[chunksize];
  length = 0;
  for (;;) {
    const int got = gzread(gz, chunk, chunksize);
    if (got < 0) return false;
    if (got == 0) break;
    if (static_cast<size_t>(got) > limit - length) return false;
    length += static_cast<size_t>(got);
  }
  return streamok(gz);
}

// Reads exactly length bytes of text and its end into text[0..length]; false
// when the stream fails or holds another length than it did when counted.
bool readtext(gzFile gz, char *text, size_t length) {
  size_t done = 0;
  while (done < length) {
    const size_t want = length - done < static_cast<size_t>(chunksize)
                            ? length - done
                            : static_cast<size_t>(chunksize);
    const int got = gzread(gz, text + done, static_cast<unsigned int>(want));
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  char extra;
  if (gzread(gz, &extra, 1) != 0 || !streamok(gz)) return false;
  text[length] = '\0';
  return true;
}

// Parses a whole text into a tree, or null. Mini-XML frees what it had begun
// of a text that fails to parse only when it parses under a parent, so the
// text is parsed under a holder that is deleted afterwards. The document is
// the holder's first node, with the nodes after it moved under it, as a parse
// without a parent nests everything under a leading declaration; several
// top-level nodes without one are refused, as they were without a parent.
mxml_node_t *parsedocument(const char *text) {
  mxml_node_t *holder = mxmlNewElement(MXML_NO_PARENT, "tessarovine-holder");
  if (holder == nullptr) return nullptr;
  mxml_node_t *document = nullptr;
  if (mxmlLoadString(holder, text, MXML_OPAQUE_CALLBACK) != nullptr)
    document = mxmlGetFirstChild(holder);
  if (document != nullptr && mxmlGetNextSibling(document) != nullptr) {
    const char *name = mxmlGetElement(document);
    if (name == nullptr || name[0] != '?') document = nullptr;
  }
  if (document == nullptr) {
    mxmlDelete(holder);
    return nullptr;
  }
  mxmlRemove(document);
  while (mxml_node_t *node = mxmlGetFirstChild(holder)) {
    mxmlRemove(node);
    mxmlAdd(document, MXML_ADD_AFTER, MXML_ADD_TO_PARENT, node);
  }
  mxmlDelete(holder);
  return document;
}

}  // namespace

XMLtree::XMLtree()
    : compact(true),
      versionmajor(majorversion),
      versionminor(minorversion),
      versionrevision(revisionversion),
      document(nullptr),
      dataroot(nullptr),
      current(nullptr),
      information(nullptr) {
  quietmxml();
  document = mxmlNewElement(MXML_NO_PARENT, declarationname);
  mxml_node_t *doctype = mxmlNewElement(document, "!DOCTYPE");
  mxmlElementSetAttr(doctype, rootname, nullptr);

  dataroot = mxmlNewElement(document, rootname);
  mxmlElementSetAttr(dataroot, "version-major", inttostring(majorversion).c_str());
  mxmlElementSetAttr(dataroot, "version-minor", inttostring(minorversion).c_str());
  mxmlElementSetAttr(dataroot, "version-revision", inttostring(revisionversion).c_str());
  mxmlElementSetAttr(dataroot, "Tessarovine-author", authortext);
  current = dataroot;

  information = mxmlNewElement(dataroot, "INFORMATION");

  // Limits of the engine that wrote the file; nothing reads them back.
  beginbranch("BASE_PARAMETERS");
  writepar("max_midi_parts", 16);
  writepar("max_kit_items_per_instrument", 16);
  writepar("max_system_effects", 4);
  writepar("max_insertion_effects", 8);
  writepar("max_instrument_effects", 3);
  writepar("max_addsynth_voices", 8);
  endbranch();
}

XMLtree::~XMLtree() {
  clear();
}

void XMLtree::clear() {
  if (document != nullptr) mxmlDelete(document);
  document = nullptr;
  dataroot = nullptr;
  current = nullptr;
  information = nullptr;  // it belonged to the tree just deleted
}

// ---- files and text ----

int XMLtree::loadXMLfile(const std::string &filename) {
  clear();
  char *text = readcompressedfile(filename);
  if (text == nullptr) return -1;
  quietmxml();
  document = parsedocument(text);
  delete[] text;
  if (document == nullptr) return -2;
  dataroot = findanywhere(document, rootname);
  if (dataroot == nullptr) {
    clear();
    return -3;
  }
  current = dataroot;
  information = findanywhere(document, "INFORMATION");
  versionmajor = stringtoint(mxmlElementGetAttr(dataroot, "version-major"));
  versionminor = stringtoint(mxmlElementGetAttr(dataroot, "version-minor"));
  versionrevision = stringtoint(mxmlElementGetAttr(dataroot, "version-revision"));
  return 0;
}

int XMLtree::loadXMLstring(const char *xmldata) {
  clear();
  if (xmldata == nullptr) return 0;
  quietmxml();
  document = parsedocument(xmldata);
  if (document == nullptr) return 0;
  dataroot = findanywhere(document, rootname);
  if (dataroot == nullptr) {
    clear();
    return 0;
  }
  current = dataroot;
  information = findanywhere(document, "INFORMATION");
  return 1;
}

char *XMLtree::writeXMLstring() const {
  if (document == nullptr) return nullptr;
  quietmxml();
  return mxmlSaveAllocString(document, whitespace);
}

int XMLtree::writeXMLfile(const std::string &filename) const {
  char *text = writeXMLstring();
  if (text == nullptr) return -2;
  int result = writecompressedfile(filename, config.gzip_compression, text);
  std::free(text);
  return result;
}

char *XMLtree::readcompressedfile(const std::string &filename, size_t limit) {
  gzFile gz = gzopendatafile(filename.c_str(), limit);  // reads plain files as they are
  if (gz == nullptr) return nullptr;
  // The text is measured first and then read into its own array, so that
  // nothing grows beyond the limit and a text past it is never held.
  char *result = nullptr;
  size_t length = 0;
  if (textlength(gz, limit, length) && gzrewind(gz) == 0) {
    result = new (std::nothrow) char[length + 1];
    if (result != nullptr && !readtext(gz, result, length)) {
      delete[] result;
      result = nullptr;
    }
  }
  if (gzclose(gz) != Z_OK && result != nullptr) {
    delete[] result;
    result = nullptr;
  }
  return result;
}

int XMLtree::writecompressedfile(const std::string &filename, int compression,
                                 const char *xmldata) {
  if (xmldata == nullptr) return -1;

  // Write the file a symbolic link points to, not the link.
  std::string target;
  if (!savetarget(filename, target)) return -1;

  struct stat st;
  bool exists = stat(target.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) {
    // A device or pipe cannot be replaced by renaming onto it (that would
    // remove the node itself): write straight into it. A directory fails here.
    return writeinplace(target, false, compression, xmldata);
  }
  // A file the user may not write stays as it is, as it would for a write
  // into it; renaming onto it would replace it.
  if (exists && faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return -1;

  // Write a temporary file beside the target and rename it into place only
  // when everything reached the disk, so a failed save keeps the old file.
  // The name starts with a dot and carries no extension of the target, so
  // directory scans for banks and presets never list it.
  size_t slash = target.rfind('/');
  std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = dir + ".tessarovine-" + std::to_string(static_cast<long>(getpid())) + "-" +
           std::to_string(tempcounter.fetch_add(1)) + ".tmp";
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) {
      // A writable file in a directory the user may not write: in place,
      // without the safety of the temporary.
      if (exists && (errno == EACCES || errno == EPERM))
        return writeinplace(target, true, compression, xmldata);
      return -1;
    }
  }
  if (fd < 0) return -1;
  if (exists) (void)fchmod(fd, st.st_mode & 07777);  // keep the old file's permissions

  bool ok = writestream(fd, compression, xmldata);
  if (ok && fsync(fd) != 0) ok = false;
  if (close(fd) != 0) ok = false;
  if (ok && rename(temp.c_str(), target.c_str()) != 0) ok = false;
  if (!ok) unlink(temp.c_str());
  return ok ? 0 : -1;
}

// ---- writing ----

mxml_node_t *XMLtree::addparams(const char *name, unsigned int pairs, ...) {
  if (current == nullptr) return nullptr;  // a failed load left no document
  mxml_node_t *element = mxmlNewElement(current, name);
  va_list args;
  va_start(args, pairs);
  for (unsigned int i = 0; i < pairs; ++i) {
    const char *attr = va_arg(args, const char *);
    const char *value = va_arg(args, const char *);
    mxmlElementSetAttr(element, attr, value);
  }
  va_end(args);
  return element;
}

void XMLtree::beginbranch(const std::string &name) {
  if (current == nullptr) return;
  current = addparams(name.c_str(), 0);
}

void XMLtree::beginbranch(const std::string &name, int id) {
  if (current == nullptr) return;
  current = addparams(name.c_str(), 1, "id", inttostring(id).c_str());
}

void XMLtree::endbranch() {
  if (current != nullptr) current = mxmlGetParent(current);
}

void XMLtree::writepar(const std::string &name, int value) {
  addparams("par", 2, "name", name.c_str(), "value", inttostring(value).c_str());
}

void XMLtree::writeparreal(const std::string &name, float value) {
  addparams("par_real", 2, "name", name.c_str(), "value", realtostring(value).c_str());
}

void XMLtree::writeparbool(const std::string &name, int value) {
  addparams("par_bool", 2, "name", name.c_str(), "value", value != 0 ? "yes" : "no");
}

// Text that XML cannot carry (control characters, bytes that are not UTF-8)
// would make the file unloadable. Such a value is stored with %XX escapes and
// the attribute escaped="yes"; every other text is stored byte for byte.
void XMLtree::writeparstr(const std::string &name, const std::string &value) {
  mxml_node_t *element = addparams("string", 1, "name", name.c_str());
  if (element == nullptr) return;
  if (needsescape(value)) {
    mxmlElementSetAttr(element, escapedattr, "yes");
    mxmlNewOpaque(element, escapetext(value).c_str());
  } else {
    // An empty text still gets its node, so the element has both tags.
    mxmlNewOpaque(element, value.c_str());
  }
}

void XMLtree::writePADsynthused(int value) {
  if (information == nullptr) return;
  mxml_node_t *element = mxmlNewElement(information, "par_bool");
  mxmlElementSetAttr(element, "name", "PADsynth_used");
  mxmlElementSetAttr(element, "value", value != 0 ? "yes" : "no");
}

// ---- reading ----

int XMLtree::enterbranch(const std::string &name) {
  mxml_node_t *node = findchild(current, name.c_str(), nullptr, nullptr);
  if (node == nullptr) return 0;
  current = node;
  return 1;
}

int XMLtree::enterbranch(const std::string &name, int id) {
  mxml_node_t *node = findchild(current, name.c_str(), "id", inttostring(id).c_str());
  if (node == nullptr) return 0;
  current = node;
  return 1;
}

void XMLtree::exitbranch() {
  endbranch();
}

int XMLtree::readbranchid(int min, int max) {
  if (current == nullptr) return 0;
  int id = stringtoint(mxmlElementGetAttr(current, "id"));
  if (min == 0 && max == 0) return id;
  if (id < min) id = min;
  if (id > max) id = max;
  return id;
}

int XMLtree::readpar(const std::string &name, int defaultpar, int min, int max) {
  mxml_node_t *node = findchild(current, "par", "name", name.c_str());
  if (node == nullptr) return defaultpar;
  const char *value = mxmlElementGetAttr(node, "value");
  if (value == nullptr) return defaultpar;
  int v = stringtoint(value);
  if (v < min) v = min;
  if (v > max) v = max;
  return v;
}

int XMLtree::readpar127(const std::string &name, int defaultpar) {
  return readpar(name, defaultpar, 0, 127);
}

int XMLtree::readparbool(const std::string &name, int defaultpar) {
  mxml_node_t *node = findchild(current, "par_bool", "name", name.c_str());
  if (node == nullptr) return defaultpar;
  const char *value = mxmlElementGetAttr(node, "value");
  if (value == nullptr) return defaultpar;
  return (value[0] == 'y' || value[0] == 'Y') ? 1 : 0;
}

float XMLtree::readparreal(const std::string &name, float defaultpar) {
  mxml_node_t *node = findchild(current, "par_real", "name", name.c_str());
  if (node == nullptr) return defaultpar;
  const char *value = mxmlElementGetAttr(node, "value");
  if (value == nullptr) return defaultpar;
  return stringtoreal(value);
}

float XMLtree::readparreal(const std::string &name, float defaultpar, float min, float max) {
  // Unlike readpar, the default is clamped too.
  float v = readparreal(name, defaultpar);
  if (v < min)
    v = min;
  else if (v > max)
    v = max;
  return v;
}

void XMLtree::readparstr(const std::string &name, char *par, int maxstrlen) {
  if (par == nullptr || maxstrlen <= 0) return;
  std::memset(par, 0, static_cast<size_t>(maxstrlen));
  std::string text;
  if (!stringtext(findchild(current, "string", "name", name.c_str()), text)) return;
  size_t n = text.size();
  if (n > static_cast<size_t>(maxstrlen - 1)) n = static_cast<size_t>(maxstrlen - 1);
  std::memcpy(par, text.data(), n);
}

std::string XMLtree::readparstr(const std::string &name, const std::string &defaultpar) {
  std::string text;
  if (!stringtext(findchild(current, "string", "name", name.c_str()), text)) return defaultpar;
  return text;
}

int XMLtree::readPADsynthused() {
  mxml_node_t *info = findanywhere(document, "INFORMATION");
  mxml_node_t *node = findchild(info, "par_bool", "name", "PADsynth_used");
  if (node == nullptr) return 0;
  const char *value = mxmlElementGetAttr(node, "value");
  if (value == nullptr) return 0;
  return (value[0] == 'y' || value[0] == 'Y') ? 1 : 0;
}

// ---- numbers, always in the classic "C" locale ----

std::string XMLtree::inttostring(int x) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << x;
  return out.str();
}

std::string XMLtree::realtostring(float x) {
  // The stream's default format: 6 significant digits, trailing zeros dropped.
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << x;
  return out.str();
}

int XMLtree::stringtoint(const char *str) {
  if (str == nullptr) return 0;
  std::istringstream in(str);
  in.imbue(std::locale::classic());
  int x = 0;
  in >> x;  // out of range stores the nearest bound; no number stores 0
  return x;
}

float XMLtree::stringtoreal(const char *str) {
  if (str == nullptr) return 0.0f;
  std::istringstream in(str);
  in.imbue(std::locale::classic());
  float x = 0.0f;
  in >> x;
  return x;
}
