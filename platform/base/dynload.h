// Shared libraries that few sessions use (the MQTT client, the sound card's),
// opened at their first use instead of at every start of the door: loading
// and relocating them costs more than the rest of a start. A library that
// cannot be had is a one-line message from the loader, and the feature is
// off; nothing else depends on it.
#pragma once

#include <string>

// The library by its soname (e.g. "libasound.so.2"), opened once and kept;
// null with *error set to the loader's message when it cannot be opened.
void* pc_dynload_open(const char* soname, std::string* error);

// A function of an opened library; null with *error set when it has none.
void* pc_dynload_symbol(void* library, const char* name, std::string* error);

// For tests: opening `soname` opens `instead` (a name that is nowhere, to
// see a missing library); null puts it back.
void pc_dynload_replace(const char* soname, const char* instead);

// A record of the functions used from a library, one pointer per name with
// the type the library's header gives it, and find_functions(), which opens
// the library and fills the record (false with *error set):
//   #define ALSA_FUNCTIONS(F) F(snd_pcm_open) F(snd_pcm_close)
//   PC_DYNLOAD_LIBRARY(Alsa, "libasound.so.2", ALSA_FUNCTIONS)
//   Alsa alsa; if (find_functions(&alsa, &error)) alsa.snd_pcm_open(...);
#define PC_DYNLOAD_LIBRARY(Record, soname, FUNCTIONS)            \
    struct Record {                                              \
        FUNCTIONS(PC_DYNLOAD_POINTER)                            \
    };                                                           \
    bool find_functions(Record* functions, std::string* error) { \
        void* library = pc_dynload_open(soname, error);          \
        return library FUNCTIONS(PC_DYNLOAD_FIND);               \
    }
#define PC_DYNLOAD_POINTER(name) decltype(&::name) name = nullptr;
#define PC_DYNLOAD_FIND(name) &&pc_dynload_find(library, #name, &functions->name, error)

template <class F>
bool pc_dynload_find(void* library, const char* name, F* out, std::string* error) {
    void* p = pc_dynload_symbol(library, name, error);
    *out = reinterpret_cast<F>(p);
    return p != nullptr;
}
