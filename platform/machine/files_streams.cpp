// DOS streams on the host: buffered files in text and binary mode, files
// in memory, region locks.
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/machine/dos_files.h"
#include "platform/machine/files_internal.h"
#include "platform/pc.h"

namespace {

// A text file that ends in Ctrl-Z ends there for every text-mode reader:
// what is appended after it would never be read. The Ctrl-Z goes first.
void drop_trailing_ctrl_z(const char* path) {
    int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st;
    char last = 0;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
        pread(fd, &last, 1, st.st_size - 1) == 1 && last == 0x1A) {
        if (ftruncate(fd, st.st_size - 1) != 0) dos_set_errno(errno);
    }
    close(fd);
}

PcFile* open_stream(const char* name, const char* mode, int share, bool nowait) {
    dos_table().link.service();
    if (const DosMemoryFile* m = dos_memory_file(name); m && mode[0] == 'r') {
        bool update = strchr(mode, '+') != nullptr;
        // fmemopen refuses an empty buffer: an empty file is one byte, read.
        static uint8_t nothing[1];
        FILE* fp =
            fmemopen(m->size ? m->data : nothing, m->size ? m->size : 1, update ? "r+" : "r");
        if (!fp) return nullptr;
        if (!m->size) fgetc(fp);
        PcFile* f = new PcFile{fp, !strchr(mode, 'b'), update, false, long(m->size)};
        dos_table().open.insert(f);
        return f;
    }
    char path[4096];
    if (!pc_map_path(name, path, sizeof path)) {
        dos_table().error = PC_ENOENT;
        return nullptr;
    }
    std::string m;
    bool text = true;
    for (const char* p = mode; *p; ++p) {
        if (*p == 'b')
            text = false;
        else if (*p == 't')
            text = true;
        else
            m += *p;
    }
    bool writable = m.find('+') != std::string::npos || m[0] == 'w' || m[0] == 'a';
    if (text && m[0] == 'a') drop_trailing_ctrl_z(path);
    m += 'b';
    FILE* fp = nullptr;
    if (nowait && m == "rb") {
        // A FIFO or a device opens without waiting for a writer, and a read
        // that would wait finds the end of the file instead.
        int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0 && !(fp = fdopen(fd, "rb"))) close(fd);
    } else {
        fp = fopen(path, m.c_str());
    }
    if (!fp) {
        dos_set_errno(errno);
        return nullptr;
    }
    struct stat st;
    if (fstat(fileno(fp), &st) == 0 && S_ISDIR(st.st_mode)) {
        fclose(fp);
        dos_table().error = PC_EACCES;
        return nullptr;
    }
    // Shared files go straight to the descriptor, so that what another
    // process wrote under its lock is what the next read sees.
    if (share != PC_SH_COMPAT) setvbuf(fp, nullptr, _IONBF, 0);
    PcFile* f = new PcFile{fp, text, writable, false};
    dos_table().open.insert(f);
    return f;
}

}  // namespace

PcFile* pc_fsopen(const char* name, const char* mode, int share) {
    return open_stream(name, mode, share, false);
}

PcFile* pc_fopen(const char* name, const char* mode) {
    return pc_fsopen(name, mode, PC_SH_COMPAT);
}

PcFile* pc_fopen_own(const char* name) {
    dos_table().link.service();
    char path[4096];
    if (!pc_map_path(name, path, sizeof path)) {
        dos_table().error = PC_ENOENT;
        return nullptr;
    }
    int fd = -1;
    // Another node may make it between the two opens: then it is opened.
    for (int attempt = 0; attempt < 3 && fd < 0; ++attempt) {
        fd = open(path, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT)
            fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        if (errno == ELOOP)
            dos_table().error = PC_ELINK;
        else
            dos_set_errno(errno);
        return nullptr;
    }
    struct stat st;
    FILE* fp = nullptr;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !(fp = fdopen(fd, "r+b"))) {
        close(fd);
        dos_table().error = PC_EACCES;
        return nullptr;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    setvbuf(fp, nullptr, _IONBF, 0);
    PcFile* f = new PcFile{fp, false, true, false};
    dos_table().open.insert(f);
    return f;
}

PcFile* pc_fopen_nowait(const char* name, const char* mode) {
    return open_stream(name, mode, PC_SH_COMPAT, true);
}

PcFile* pc_fopen_kept(const char* name, const char* mode) {
    PcFile* f = pc_fopen(name, mode);
    if (f) dos_table().open.erase(f);
    return f;
}

int pc_fclose(PcFile* f) {
    if (!f) return -1;
    dos_table().open.erase(f);
    int r = fclose(f->fp);
    delete f;
    return r == 0 ? 0 : -1;
}

int pc_fcloseall() {
    int n = 0;
    while (!dos_table().open.empty()) {
        pc_fclose(*dos_table().open.begin());
        ++n;
    }
    return n;
}

int pc_fgetc(PcFile* f) {
    if (f->eof) return EOF;
    dos_table().link.exit_if_requested();
    // No other thread ever reads this file's stream: no lock is needed.
    int c = getc_unlocked(f->fp);
    if (c == EOF) {
        f->eof = true;
        return EOF;
    }
    if (!f->text) return c;
    if (c == 0x1A) {
        f->eof = true;
        return EOF;
    }
    if (c == '\r') {
        int n = getc_unlocked(f->fp);
        if (n == '\n') return '\n';
        if (n != EOF) ungetc(n, f->fp);
    }
    return c;
}

char* pc_fgets(char* buffer, int size, PcFile* f) {
    if (size <= 0) return nullptr;
    int n = 0;
    while (n < size - 1) {
        int c = pc_fgetc(f);
        if (c == EOF) break;
        buffer[n++] = char(c);
        if (c == '\n') break;
    }
    if (n == 0) return nullptr;
    buffer[n] = '\0';
    return buffer;
}

size_t pc_fread(void* buffer, size_t size, size_t count, PcFile* f) {
    if (size == 0 || count == 0) return 0;
    dos_table().link.exit_if_requested();
    if (!f->text) {
        size_t n = fread(buffer, size, count, f->fp);
        if (n < count) f->eof = feof(f->fp) != 0;
        return n;
    }
    // Read whole, then translated in place as pc_fgetc translates each byte.
    uint8_t* out = static_cast<uint8_t*>(buffer);
    size_t total = size * count, got = 0;
    while (got < total && !f->eof) {
        size_t n = fread(out + got, 1, total - got, f->fp);
        if (n == 0) {
            f->eof = true;
            break;
        }
        const uint8_t *p = out + got, *end = p + n;
        uint8_t* w = out + got;
        // A Ctrl-Z ends the text: what follows it stays unread.
        const uint8_t* eot = static_cast<const uint8_t*>(memchr(p, 0x1A, n));
        if (eot) {
            f->eof = true;
            fseek(f->fp, -long(end - eot - 1), SEEK_CUR);
            end = eot;
        }
        // The runs between CRs stay as they are; a text without CRs is not
        // moved at all.
        while (p < end) {
            const uint8_t* cr = static_cast<const uint8_t*>(memchr(p, '\r', size_t(end - p)));
            const uint8_t* stop = cr ? cr : end;
            if (w != p) memmove(w, p, size_t(stop - p));
            w += stop - p;
            if (!cr) break;
            p = cr + 1;
            uint8_t c = '\r';
            if (p < end) {
                if (*p == '\n') {
                    c = '\n';
                    ++p;
                }
            } else if (!eot) {
                // The block ended on the CR: the file says what it was.
                int next = getc_unlocked(f->fp);
                if (next == '\n')
                    c = '\n';
                else if (next != EOF)
                    ungetc(next, f->fp);
            }
            *w++ = c;
        }
        got = size_t(w - out);
        dos_table().link.exit_if_requested();
    }
    return got / size;
}

size_t pc_fwrite(const void* buffer, size_t size, size_t count, PcFile* f) {
    if (size == 0 || count == 0) return 0;
    if (!f->text) {
        size_t n = fwrite(buffer, size, count, f->fp);
        if (n < count) dos_set_errno(errno);
        return n;
    }
    // Gather the translated bytes so that one call makes one write.
    const uint8_t* in = static_cast<const uint8_t*>(buffer);
    size_t total = size * count;
    std::string out;
    out.reserve(total + total / 8);
    for (size_t i = 0; i < total; ++i) {
        if (in[i] == '\n') out += '\r';
        out += char(in[i]);
    }
    if (fwrite(out.data(), 1, out.size(), f->fp) != out.size()) {
        dos_set_errno(errno);
        return 0;
    }
    return count;
}

int pc_fputc(int c, PcFile* f) {
    uint8_t b = uint8_t(c);
    return pc_fwrite(&b, 1, 1, f) == 1 ? b : EOF;
}

int pc_fputs(const char* s, PcFile* f) {
    size_t n = strlen(s);
    if (n == 0) return 0;
    return pc_fwrite(s, n, 1, f) == 1 ? int(n) : EOF;
}

int pc_vfprintf(PcFile* f, const char* format, va_list args) {
    char buffer[1024];
    int n = vsnprintf(buffer, sizeof buffer, format, args);
    if (n < 0) return n;
    size_t len = size_t(n) < sizeof buffer ? size_t(n) : sizeof buffer - 1;
    if (len && pc_fwrite(buffer, len, 1, f) != 1) return -1;
    return int(len);
}

int pc_fseek(PcFile* f, long offset, int whence) {
    f->eof = false;
    if (fseek(f->fp, offset, whence) != 0) {
        dos_set_errno(errno);
        return -1;
    }
    return 0;
}

long pc_ftell(PcFile* f) {
    return ftell(f->fp);
}
int pc_feof(PcFile* f) {
    return f->eof ? 1 : 0;
}
int pc_ferror(PcFile* f) {
    return ferror(f->fp);
}
int pc_fflush(PcFile* f) {
    if (fflush(f->fp) == 0) return 0;
    dos_set_errno(errno);
    return EOF;
}

long pc_filelength(PcFile* f) {
    if (f->memory_size >= 0) return f->memory_size;
    fflush(f->fp);
    struct stat st;
    if (fstat(fileno(f->fp), &st) != 0) return -1;
    return long(st.st_size);
}

// DOS region locks are exclusive and bind every other process; open-file-
// description locks over the same bytes give that, and closing some other
// descriptor of the same file never drops them.
static int region_lock(PcFile* f, long offset, long length, short type) {
    dos_table().link.service();
    if (f->memory_size >= 0) return 0;  // no other process has it
    fflush(f->fp);
    struct flock fl;
    memset(&fl, 0, sizeof fl);
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = offset;
    fl.l_len = length;
    if (fcntl(fileno(f->fp), F_OFD_SETLK, &fl) != 0) {
        if (errno == EAGAIN || errno == EACCES)
            dos_table().error = PC_ESHARE;
        else
            dos_set_errno(errno);
        return -1;
    }
    return 0;
}

int pc_lock(PcFile* f, long offset, long length) {
    return region_lock(f, offset, length, f->writable ? F_WRLCK : F_RDLCK);
}

int pc_unlock(PcFile* f, long offset, long length) {
    return region_lock(f, offset, length, F_UNLCK);
}
