// The page door's two file streams: the list files are read through one,
// the page log is written through the other. Both live for the whole
// program; destroying the log stream flushes and closes the page log.
#pragma once

#include "platform/pc.h"

class PageInputStream {
public:
    bool open(const char* name);
    // One character, blanks and line breaks included; -1 at the end.
    int get();
    void close();
    ~PageInputStream() { close(); }

private:
    PcFile* file_ = nullptr;
};

class PageLogStream {
public:
    // Opens for appending in text mode, creating the file when missing.
    bool open(const char* name);
    bool is_open() const { return file_ != nullptr; }
    // Appends one whole line in a single write, so that nodes sharing the log
    // never interleave or tear lines. False when it did not reach the file.
    bool write_line(const char* text);
    void close();
    // The run time's error number of the last failed open or write.
    int error() const { return error_; }
    ~PageLogStream() { close(); }

private:
    PcFile* file_ = nullptr;
    int error_ = PC_EOK;
};

extern PageInputStream list_stream;
extern PageLogStream log_stream;
