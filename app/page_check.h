// yarrow --check: reads what the door would read and says, one line per
// thing, whether it is right, or what is wrong and how to mend it. Nothing
// is written. The checks are a table of small functions (page_check.cpp);
// a feature that adds a file adds its row there, written with the helpers
// below.
#pragma once

#include <string>
#include <vector>

struct PageCheckLine {
    bool ok;
    std::string text;  // "THING: what was found", or "THING: what is wrong; fix: ..."
};

// What the checks found so far, for the checks after them. Host paths.
struct PageCheckRun {
    int argc = 0;
    char** argv = nullptr;
    bool local = false;        // LOCAL on the command line
    std::string start_dir;     // where the door starts: the lists are read here
    bool config_read = false;  // the configuration file's lines were read
    std::string node_dir;      // line 2 as the door enters it, or "" when it cannot
    std::string door_dir;      // line 6 as the door enters it from there
    std::string bbs_dir;       // the BBS main directory SYSDAT2.DAT names, or ""
    std::vector<PageCheckLine> lines;
};

void page_check_ok(PageCheckRun* run, const std::string& text);
void page_check_wrong(PageCheckRun* run, const std::string& text);

// Runs every check on a powered-on machine (its files only), with the
// door's arguments (CONFIG-FILE [LOCAL]) and the current directory the
// door's start directory. Comes back to that directory.
std::vector<PageCheckLine> page_check(int argc, char** argv);
