// DOS files on the host: name mapping, buffered streams in text and binary
// mode, region locks, current directory and child programs.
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
#include "platform/machine/machine_testing.h"
#include "platform/pc.h"

struct PcFile {
    FILE* fp;
    bool text;
    bool writable;
    bool eof;               // Ctrl-Z seen or the end reached
    long memory_size = -1;  // a file in memory: its length
};

namespace {
DosFiles* g_table = nullptr;  // the table made last
}  // namespace

DosFiles::DosFiles(const MachineConfig& c, PcHost* h, const DosMachineLink& l)
    : config(c), host(h), link(l) {
    g_table = this;
}

DosFiles::~DosFiles() {
    for (PcFile* f : open) {
        fclose(f->fp);
        delete f;
    }
    if (g_table == this) g_table = nullptr;
}

namespace {

DosFiles& files() {
    return *g_table;
}

void set_errno_from_host(int e) {
    switch (e) {
        case ENOENT:
        case ENOTDIR:
        case ENAMETOOLONG:
            files().error = PC_ENOENT;
            break;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
        case EBUSY:
        case ETXTBSY:
            files().error = PC_EACCES;
            break;
        case EMFILE:
        case ENFILE:
            files().error = PC_EMFILE;
            break;
        case ENOSPC:
            files().error = PC_ENOSPC;
            break;
        default:
            files().error = PC_EINVAL;
            break;
    }
}

// Root of a drive on the host, without a trailing slash ("" for "/").
std::string drive_root(int drive) {
    const std::string& r = files().config.drive_root[drive];
    std::string s = r.empty() ? "/" : r;
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    if (s == "/") s.clear();
    return s;
}

// Finds a directory entry that matches the name ignoring case.
bool match_case_insensitive(const std::string& dir, const std::string& name, std::string* out) {
    DIR* d = opendir(dir.empty() ? "/" : dir.c_str());
    if (!d) return false;
    bool found = false;
    while (dirent* e = readdir(d)) {
        if (strcasecmp(e->d_name, name.c_str()) == 0) {
            *out = e->d_name;
            found = true;
            break;
        }
    }
    closedir(d);
    return found;
}

const DosMemoryFile* memory_file(const char* name) {
    for (const DosMemoryFile& m : files().memory)
        if (strcasecmp(m.name.c_str(), name) == 0) return &m;
    return nullptr;
}

bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.empty() ? "/" : path.c_str(), &st) == 0;
}

// The system's reason as a phrase: "no such file or directory".
std::string host_reason(int e) {
    std::string r = strerror(e);
    if (!r.empty()) r[0] = char(tolower(static_cast<unsigned char>(r[0])));
    return r;
}

std::string file_kind_reason(mode_t mode) {
    if (S_ISDIR(mode)) return "is a directory";
    if (S_ISFIFO(mode)) return "a FIFO, not a regular file";
    if (S_ISSOCK(mode)) return "a socket, not a regular file";
    return "a device, not a regular file";
}

// A text file that ends in Ctrl-Z ends there for every text-mode reader:
// what is appended after it would never be read. The Ctrl-Z goes first.
void drop_trailing_ctrl_z(const char* path) {
    int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st;
    char last = 0;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
        pread(fd, &last, 1, st.st_size - 1) == 1 && last == 0x1A) {
        if (ftruncate(fd, st.st_size - 1) != 0) set_errno_from_host(errno);
    }
    close(fd);
}

}  // namespace

int pc_errno() {
    return files().error;
}

bool pc_map_path(const char* name, char* host_path, size_t size) {
    std::string in(name ? name : "");
    // A name that starts with a slash is a host path (a BBS hands those out);
    // one that starts with a backslash is rooted in the current drive.
    bool host = !in.empty() && in[0] == '/';
    for (char& c : in)
        if (c == '\\') c = '/';
    std::string base;  // host directory the name starts from
    bool absolute = false;
    bool drive_relative = false;  // "C:NAME": from that drive's current directory
    if (host) {
        absolute = true;
    } else if (in.size() >= 2 && in[1] == ':' && isalpha(static_cast<unsigned char>(in[0]))) {
        int drive = toupper(static_cast<unsigned char>(in[0])) - 'A';
        in.erase(0, 2);
        base = drive_root(drive);
        absolute = true;
        if (in.empty() || in[0] != '/') {
            // A drive-relative name: relative to the current directory when
            // that is on the drive, else to the drive's root.
            if (drive == pc_getdisk()) {
                absolute = false;
                drive_relative = true;
            } else {
                in = "/" + in;
            }
        }
    } else if (!in.empty() && in[0] == '/') {
        base = drive_root(pc_getdisk());
        absolute = true;
    }
    std::string out;
    // ".." stops at the root of the name's drive, as on DOS; a host path
    // stops at the host's root.
    std::string floor;
    if (absolute) {
        out = base;
        floor = base;
    } else {
        char cwd[4096];
        if (!getcwd(cwd, sizeof cwd)) return false;
        out = cwd;
        if (out == "/") out.clear();
        std::string root = drive_root(pc_getdisk());
        if (out == root || out.compare(0, root.size() + 1, root + "/") == 0) {
            floor = root;
        } else if (drive_relative) {
            // The door is outside the drive (it started elsewhere): the
            // drive's current directory is still its root.
            out = base;
            floor = base;
        }
    }
    size_t pos = 0;
    while (pos <= in.size()) {
        size_t next = in.find('/', pos);
        if (next == std::string::npos) next = in.size();
        std::string comp = in.substr(pos, next - pos);
        pos = next + 1;
        if (comp.empty() || comp == ".") continue;
        if (comp == "..") {
            if (out.size() <= floor.size()) continue;
            size_t cut = out.rfind('/');
            out = cut == std::string::npos || cut < floor.size() ? floor : out.substr(0, cut);
            continue;
        }
        std::string candidate = out + "/" + comp;
        if (!exists(candidate)) {
            std::string real;
            if (match_case_insensitive(out, comp, &real)) candidate = out + "/" + real;
        }
        out = candidate;
    }
    if (out.empty()) out = '/';  // a char: "/" trips GCC 12's false -Wrestrict at -O3
    if (out.size() + 1 > size) return false;
    memcpy(host_path, out.c_str(), out.size() + 1);
    return true;
}

namespace {

// DOS wildcards, ignoring case: * takes any run, ? one character. Only the
// last * is ever gone back to, so a pattern of many stars (a directory line
// can hold any) costs at most its length times the name's.
bool wildcard_match(const char* pattern, const char* name) {
    const char* star = nullptr;  // the last * seen
    const char* resume = name;   // where that * stopped taking characters
    while (*name) {
        if (*pattern == '*') {
            star = pattern++;
            resume = name;
        } else if (*pattern &&
                   (*pattern == '?' || toupper(static_cast<unsigned char>(*pattern)) ==
                                           toupper(static_cast<unsigned char>(*name)))) {
            ++pattern;
            ++name;
        } else if (star) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == '*') ++pattern;
    return *pattern == '\0';
}

}  // namespace

int pc_find_files(const char* pattern, char (*names)[PC_NAME_SIZE], int max) {
    files().link.service();
    std::string p = pattern ? pattern : "";
    size_t cut = p.find_last_of("\\/:");
    std::string dir = cut == std::string::npos ? "." : p.substr(0, cut + 1);
    std::string last = cut == std::string::npos ? p : p.substr(cut + 1);
    char host[4096];
    if (!pc_map_path(dir.c_str(), host, sizeof host)) return 0;
    DIR* d = opendir(host);
    if (!d) return 0;
    struct IgnoringCase {
        bool operator()(const std::string& a, const std::string& b) const {
            int c = strcasecmp(a.c_str(), b.c_str());
            return c != 0 ? c < 0 : a < b;
        }
    };
    std::set<std::string, IgnoringCase> found;
    while (dirent* e = readdir(d)) {
        if (strlen(e->d_name) < PC_NAME_SIZE && e->d_name[0] != '.' &&
            wildcard_match(last.c_str(), e->d_name))
            found.insert(e->d_name);
    }
    closedir(d);
    int n = 0;
    for (const std::string& f : found) {
        if (n < max) memcpy(names[n], f.c_str(), f.size() + 1);
        ++n;
    }
    return n;
}

void pc_files_memory(const char* dos_name, uint8_t* data, size_t size) {
    if (!dos_name) {
        files().memory.clear();
        return;
    }
    for (DosMemoryFile& m : files().memory) {
        if (strcasecmp(m.name.c_str(), dos_name) == 0) {
            m.data = data;
            m.size = size;
            return;
        }
    }
    files().memory.push_back({dos_name, data, size});
}

const char* pc_drop_dir() {
    return files().config.drop_dir.c_str();
}

int pc_node_setting() {
    return files().config.node;
}

bool pc_file_problem(const char* name, char* host_path, size_t path_size, char* reason,
                     size_t reason_size) {
    if (memory_file(name)) return false;
    std::string why;
    if (!pc_map_path(name, host_path, path_size)) {
        snprintf(host_path, path_size, "%s", name);
        why = "the name is too long for a host path";
    } else {
        struct stat st;
        int fd = -1;
        if (stat(host_path, &st) != 0) {
            int e = errno;
            why = host_reason(e);
            // A DOS name on a drive that the machine maps to the host's root
            // is most often a drive that was never given.
            bool on_drive = isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':';
            int drive = on_drive ? toupper(static_cast<unsigned char>(name[0])) - 'A' : -1;
            if ((e == ENOENT || e == ENOTDIR) && drive >= 0 &&
                files().config.drive_root[drive].empty())
                why += std::string("; drive ") + char('A' + drive) +
                       ": is the host's /, give --drive " + char('A' + drive) +
                       "=DIR for the directory that holds " + char('A' + drive) + ":\\";
        } else if (!S_ISREG(st.st_mode) && !(S_ISCHR(st.st_mode) && st.st_size == 0 &&
                                             strcmp(host_path, "/dev/null") == 0)) {
            why = file_kind_reason(st.st_mode);
        } else if ((fd = open(host_path, O_RDONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
            why = host_reason(errno);
        } else {
            close(fd);
            return false;
        }
    }
    snprintf(reason, reason_size, "%s", why.c_str());
    return true;
}

bool pc_file_writable(const char* name, char* host_path, size_t path_size, char* reason,
                      size_t reason_size) {
    if (!pc_map_path(name, host_path, path_size)) {
        snprintf(host_path, path_size, "%s", name);
        snprintf(reason, reason_size, "the name is too long for a host path");
        return false;
    }
    if (access(host_path, W_OK) == 0) return true;
    snprintf(reason, reason_size, "%s", host_reason(errno).c_str());
    return false;
}

int pc_make_private(const char* name) {
    char path[4096];
    if (!pc_map_path(name, path, sizeof path)) {
        files().error = PC_ENOENT;
        return -1;
    }
    if (chmod(path, 0600) == 0) return 0;
    set_errno_from_host(errno);
    return -1;
}

bool pc_file_exists(const char* name) {
    files().link.service();
    if (memory_file(name)) return true;
    char path[4096];
    if (!pc_map_path(name, path, sizeof path)) return false;
    struct stat st;
    return stat(path, &st) == 0;
}

namespace {

PcFile* open_stream(const char* name, const char* mode, int share, bool nowait) {
    files().link.service();
    if (const DosMemoryFile* m = memory_file(name); m && mode[0] == 'r') {
        bool update = strchr(mode, '+') != nullptr;
        // fmemopen refuses an empty buffer: an empty file is one byte, read.
        static uint8_t nothing[1];
        FILE* fp =
            fmemopen(m->size ? m->data : nothing, m->size ? m->size : 1, update ? "r+" : "r");
        if (!fp) return nullptr;
        if (!m->size) fgetc(fp);
        PcFile* f = new PcFile{fp, !strchr(mode, 'b'), update, false, long(m->size)};
        files().open.insert(f);
        return f;
    }
    char path[4096];
    if (!pc_map_path(name, path, sizeof path)) {
        files().error = PC_ENOENT;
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
        set_errno_from_host(errno);
        return nullptr;
    }
    struct stat st;
    if (fstat(fileno(fp), &st) == 0 && S_ISDIR(st.st_mode)) {
        fclose(fp);
        files().error = PC_EACCES;
        return nullptr;
    }
    // Shared files go straight to the descriptor, so that what another
    // process wrote under its lock is what the next read sees.
    if (share != PC_SH_COMPAT) setvbuf(fp, nullptr, _IONBF, 0);
    PcFile* f = new PcFile{fp, text, writable, false};
    files().open.insert(f);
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
    pc_service();
    char path[4096];
    if (!pc_map_path(name, path, sizeof path)) {
        files().error = PC_ENOENT;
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
            files().error = PC_ELINK;
        else
            set_errno_from_host(errno);
        return nullptr;
    }
    struct stat st;
    FILE* fp = nullptr;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !(fp = fdopen(fd, "r+b"))) {
        close(fd);
        files().error = PC_EACCES;
        return nullptr;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    setvbuf(fp, nullptr, _IONBF, 0);
    PcFile* f = new PcFile{fp, false, true, false};
    files().open.insert(f);
    return f;
}

PcFile* pc_fopen_nowait(const char* name, const char* mode) {
    return open_stream(name, mode, PC_SH_COMPAT, true);
}

PcFile* pc_fopen_kept(const char* name, const char* mode) {
    PcFile* f = pc_fopen(name, mode);
    if (f) files().open.erase(f);
    return f;
}

int pc_fclose(PcFile* f) {
    if (!f) return -1;
    files().open.erase(f);
    int r = fclose(f->fp);
    delete f;
    return r == 0 ? 0 : -1;
}

int pc_fcloseall() {
    int n = 0;
    while (!files().open.empty()) {
        pc_fclose(*files().open.begin());
        ++n;
    }
    return n;
}

int pc_fgetc(PcFile* f) {
    if (f->eof) return EOF;
    files().link.exit_if_requested();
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
    files().link.exit_if_requested();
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
        files().link.exit_if_requested();
    }
    return got / size;
}

size_t pc_fwrite(const void* buffer, size_t size, size_t count, PcFile* f) {
    if (size == 0 || count == 0) return 0;
    if (!f->text) {
        size_t n = fwrite(buffer, size, count, f->fp);
        if (n < count) set_errno_from_host(errno);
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
        set_errno_from_host(errno);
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
        set_errno_from_host(errno);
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
    set_errno_from_host(errno);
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
    files().link.service();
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
            files().error = PC_ESHARE;
        else
            set_errno_from_host(errno);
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

// ------------------------------------------------------------------ directories

int pc_chdir(const char* path) {
    files().link.service();
    char host[4096];
    if (!pc_map_path(path, host, sizeof host)) return -1;
    if (chdir(host) != 0) {
        set_errno_from_host(errno);
        return -1;
    }
    return 0;
}

int pc_mkdir(const char* path) {
    files().link.service();
    char host[4096];
    if (!pc_map_path(path, host, sizeof host)) return -1;
    if (mkdir(host, 0777) != 0) {
        set_errno_from_host(errno == EEXIST ? EACCES : errno);
        return -1;
    }
    return 0;
}

bool pc_truename(const char* name, char* host_path, size_t size) {
    files().link.service();
    char host[4096], real[PATH_MAX];
    if (!pc_map_path(name, host, sizeof host)) return false;
    if (!realpath(host, real)) {
        set_errno_from_host(errno);
        return false;
    }
    if (strlen(real) >= size) return false;
    strcpy(host_path, real);
    return true;
}

int pc_getdisk() {
    // The current drive is the one whose root holds the current directory
    // (the deepest such root); the boot drive when none does.
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return files().config.boot_drive;
    std::string c = cwd;
    int best = -1;
    size_t best_len = 0;
    for (int d = 0; d < 26; ++d) {
        if (files().config.drive_root[d].empty()) continue;
        std::string r = drive_root(d);
        if ((c == r || c.compare(0, r.size() + 1, r + "/") == 0 || r.empty()) &&
            (best < 0 || r.size() > best_len)) {
            best = d;
            best_len = r.size();
        }
    }
    return best >= 0 ? best : files().config.boot_drive;
}

void pc_setdisk(int drive) {
    if (drive < 0 || drive >= 26 || drive == pc_getdisk()) return;
    std::string r = drive_root(drive);
    if (chdir(r.empty() ? "/" : r.c_str()) != 0) set_errno_from_host(errno);
}

int pc_getcurdir(int drive, char* buffer, size_t size) {
    int d = drive == 0 ? pc_getdisk() : drive - 1;
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return -1;
    std::string c = cwd, r = drive_root(d);
    std::string rel;
    if (r.empty())
        rel = c.size() > 1 ? c.substr(1) : "";
    else if (c == r)
        rel = "";
    else if (c.compare(0, r.size() + 1, r + "/") == 0)
        rel = c.substr(r.size() + 1);
    else
        rel = c.size() > 1 ? c.substr(1) : "";  // outside the drive: the host path
    for (char& ch : rel)
        if (ch == '/') ch = '\\';
    if (rel.size() + 1 > size) return -1;
    memcpy(buffer, rel.c_str(), rel.size() + 1);
    return 0;
}

// ------------------------------------------------------------------ programs

int pc_spawn(const char* program) {
    files().link.service();
    std::string found;
    char host[4096];
    auto try_dir = [&](const std::string& dir) {
        std::string real;
        std::string d = dir.empty() ? "." : dir;
        if (match_case_insensitive(d, program, &real)) {
            std::string p = d + "/" + real;
            if (access(p.c_str(), X_OK) == 0) {
                found = p;
                return true;
            }
        }
        return false;
    };
    if (strchr(program, '\\') || strchr(program, '/') || strchr(program, ':')) {
        if (pc_map_path(program, host, sizeof host) && access(host, X_OK) == 0) found = host;
    } else if (!try_dir(".")) {
        const char* path = getenv("PATH");
        std::string p = path ? path : "";
        size_t pos = 0;
        while (found.empty() && pos <= p.size()) {
            size_t next = p.find(':', pos);
            if (next == std::string::npos) next = p.size();
            try_dir(p.substr(pos, next - pos));
            pos = next + 1;
        }
    }
    // The machine's own command interpreter is the host's shell.
    PcHost* runner = files().host;
    if (found.empty() && strcasecmp(program, "COMMAND.COM") == 0 && runner->shell())
        found = runner->shell();
    if (found.empty()) return -1;
    files().link.present_now();
    int r = runner->run_program(found.c_str());
    files().link.present_invalidate();
    return r;
}
