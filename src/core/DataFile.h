// Opening the files the engine loads: regular files of bounded size, never waiting.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdio>

// Longest data file the readers take, and longest text a compressed one may
// unpack to, in bytes. The longest the engine writes is a setup of 16 parts
// of 16 kit items with every method, voice, modulator and section on and all
// harmonics set, about 115 MB of text: a file the engine saved must load
// again. Far less than that is parsed on a 32-bit device anyway; the cap
// only keeps what a path names (an endless device, a packed bomb) from
// taking all memory.
constexpr size_t MAX_DATA_FILE_SIZE = size_t{256} << 20;

// A descriptor open for reading (blocking, closed on exec), or -1 when the
// file cannot be opened, is not a regular file (a FIFO, a device, a
// directory) or is longer than limit bytes. The open does not wait for a
// FIFO's writer, and the check is made on the opened descriptor, so the file
// read is the file checked. size, when given, gets the file's length.
int opendatafile(const char *filename, size_t *size = nullptr, size_t limit = MAX_DATA_FILE_SIZE);

// The same as a stdio stream in mode "r", or null.
FILE *fopendatafile(const char *filename, size_t limit = MAX_DATA_FILE_SIZE);

// The same as a zlib stream in mode "rb", which reads gzip and plain files
// alike, or null. The limit here is on the file; the reader counts the text.
gzFile gzopendatafile(const char *filename, size_t limit = MAX_DATA_FILE_SIZE);
