/*
 * Each stream owns at most one file handle: opening closes the previous one first, and without a
 * file reads give -1 and writes fail.
 */
#include "app/page_streams.h"

#include <cstring>

// Constructed in this order, so log_stream is destroyed first.
PageInputStream list_stream;
PageLogStream log_stream;

bool PageInputStream::open(const char* name) {
    close();
    file_ = pc_fopen_kept(name, "rt");
    return file_ != nullptr;
}

int PageInputStream::get() {
    return file_ ? pc_fgetc(file_) : -1;
}

void PageInputStream::close() {
    if (file_) pc_fclose(file_);
    file_ = nullptr;
}

bool PageLogStream::open(const char* name) {
    close();
    file_ = pc_fopen_kept(name, "at");
    error_ = file_ ? PC_EOK : pc_errno();
    return file_ != nullptr;
}

bool PageLogStream::write_line(const char* text) {
    if (!file_) return false;
    bool written = pc_fwrite(text, strlen(text), 1, file_) == 1;
    // The flush comes first in the condition, so it runs even after a failed write.
    written = pc_fflush(file_) == 0 && written;
    if (!written) error_ = pc_errno();
    return written;
}

// Leaves error_ alone, so the last failure stays readable after closing.
void PageLogStream::close() {
    if (file_) pc_fclose(file_);
    file_ = nullptr;
}
