/*
 * Opens shared libraries at run time and finds functions in them, reporting failure as null with a
 * message. Each name passes through a replacement table first, so a replacement affects only later
 * opens.
 */
#include "platform/base/dynload.h"

#include <dlfcn.h>

#include <map>

namespace {

std::map<std::string, std::string>& replaced() {
    static std::map<std::string, std::string> names;
    return names;
}

std::string loader_error() {
    const char* e = dlerror();
    return e ? e : "unknown error";
}

}  // namespace

void* pc_dynload_open(const char* soname, std::string* error) {
    std::string name = soname;
    auto r = replaced().find(name);
    if (r != replaced().end()) name = r->second;
    // Loaded once for the process; a second open only counts a reference.
    void* library = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) *error = loader_error();
    return library;
}

void* pc_dynload_symbol(void* library, const char* name, std::string* error) {
    // Clears any earlier error, so the message read after a failed lookup belongs to this lookup.
    dlerror();
    void* p = dlsym(library, name);
    if (!p) *error = loader_error();
    return p;
}

void pc_dynload_replace(const char* soname, const char* instead) {
    if (instead)
        replaced()[soname] = instead;
    else
        replaced().erase(soname);
}
