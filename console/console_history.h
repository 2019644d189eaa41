// yarrow-console's page history: the listing of --history=FILE, and the
// watcher's greeting with the pages missed.
#pragma once

#include <cstdint>
#include <string>

struct ConsoleHistoryOptions {
    std::string file;
    int64_t since = 0;
    int node = 0;
    bool missed = false;
    enum { kText, kJson, kCsv } form = kText;
};

// Prints the contacts newest first, one a line. The exit status: 0, or 1
// when the file cannot be read.
int console_history_list(const ConsoleHistoryOptions& options);

// "N missed pages since TIME (the last one answered):" and those pages, or
// "No missed pages since ..." ; a line about a file that cannot be read.
std::string console_history_greeting(const std::string& file);
