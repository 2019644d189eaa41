// The DOS file table: the table made last, the error of the last failed
// call, the files a fuzz target keeps in memory, the settings the door reads.
#include <strings.h>

#include <cerrno>
#include <cstdio>

#include "platform/machine/dos_files.h"
#include "platform/machine/files_internal.h"
#include "platform/machine/machine_testing.h"
#include "platform/pc.h"

namespace {
// The calls below reach their state through this pointer and dos_table() does not test it for
// null, so a DosFiles must exist before the first of them. Making a table redirects every later
// call to it.
DosFiles* g_table = nullptr;  // the table made last
}  // namespace

DosFiles::DosFiles(const MachineConfig& c, PcHost* h, const DosMachineLink& l)
    : config(c), host(h), link(l) {
    g_table = this;
}

DosFiles::~DosFiles() {
    // Only streams still in the set are closed here; one from pc_fopen_kept was taken out of it
    // and stays open after the table goes.
    for (PcFile* f : open) {
        fclose(f->fp);
        delete f;
    }
    // An older table destroyed after a newer one was made must not unhook the newer one.
    if (g_table == this) g_table = nullptr;
}

DosFiles& dos_table() {
    return *g_table;
}

void dos_set_errno(int e) {
    switch (e) {
        case ENOENT:
        case ENOTDIR:
        case ENAMETOOLONG:
            dos_table().error = PC_ENOENT;
            break;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
        case EBUSY:
        case ETXTBSY:
            dos_table().error = PC_EACCES;
            break;
        case EMFILE:
        case ENFILE:
            dos_table().error = PC_EMFILE;
            break;
        case ENOSPC:
            dos_table().error = PC_ENOSPC;
            break;
        default:
            // Codes with no case of their own end here: EIO, for example, is reported as
            // PC_EINVAL.
            dos_table().error = PC_EINVAL;
            break;
    }
}

const DosMemoryFile* dos_memory_file(const char* name) {
    for (const DosMemoryFile& m : dos_table().memory)
        if (strcasecmp(m.name.c_str(), name) == 0) return &m;
    return nullptr;
}

int pc_errno() {
    return dos_table().error;
}

void pc_files_memory(const char* dos_name, uint8_t* data, size_t size) {
    if (!dos_name) {
        dos_table().memory.clear();
        return;
    }
    // A name already listed, in whatever case, gets the new buffer in place, so it never has two
    // entries. Just the pointer is stored: the caller keeps the bytes alive.
    for (DosMemoryFile& m : dos_table().memory) {
        if (strcasecmp(m.name.c_str(), dos_name) == 0) {
            m.data = data;
            m.size = size;
            return;
        }
    }
    dos_table().memory.push_back({dos_name, data, size});
}

const char* pc_drop_dir() {
    return dos_table().config.drop_dir.c_str();
}

int pc_node_setting() {
    return dos_table().config.node;
}
