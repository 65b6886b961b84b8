// Opening the files the engine loads: regular files of bounded size, never waiting.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdio>

// Longest data file the readers take, and longest text a compressed one may
// unpack to, in bytes: twice a setup of 16 parts of 16 kit items with every
// ADD voice on and all 128 harmonics of each oscillator set (about 33 MB of
// text). A parsed tree takes some 16 times its text, so a larger cap would
// not load on a 32-bit device anyway.
constexpr size_t MAX_DATA_FILE_SIZE = size_t{64} << 20;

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
