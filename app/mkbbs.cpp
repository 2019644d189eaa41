// yarrow-mkbbs: a minimal BBS tree, written through the BBS library's
// records, in the layout the door reads:
//
//   DIR/SYSDAT1.DAT            no aliases (no ALIAS.IDX)
//   DIR/MWORK/MCONF.DAT, FAREA.DAT, USERS.DAT, USERS.SUP, USERS.IDX   empty
//   DIR/nodeN/SYSDAT2.DAT      the BBS main directory: ".."
//   DIR/nodeN/NODE.DAT         the sysop available
//   DIR/nodeN/NWORK/DOORS.TMP  the door flag clear
//   DIR/nodeN/door.cfg         line 2 the node directory, line 6 the door's
//   DOORDIR/emergenc.txt       with --door-dir: a sample text for callers
//   DOORDIR/password.txt       with --door-dir: the sysop's emergency password
//
// Every name is checked before anything is written: one that exists stops
// the run with nothing written, except the door directory's two texts,
// which the sysop may have written already: those are kept as they are.
#include "app/mkbbs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bbsdata/bbs_records.h"
#include "platform/pc.h"

namespace {

// The limit is also spelled out in kUsage and in the --nodes message of mkbbs_parse; all three
// must change together.
constexpr int kMaxNodes = 999;
// The words of door.cfg's line 1, as the door kit reads them.
const char* const kBbsTypes[] = {"GAP", "PCB", "SF", "RBBS", "WC", "TRIBBS", "WWIV", "DOOR32"};
// The sysop's name as the door keeps it.
constexpr size_t kMaxSysopName = 80;

// The type words and the defaults are repeated here by hand, so a change to kBbsTypes or
// MkbbsOptions needs one here too.
const char kUsage[] =
    "Usage: yarrow-mkbbs [OPTION]... DIR\n"
    "Writes the BBS files that yarrow reads, for a BBS of one or more nodes, in\n"
    "DIR (made when missing): SYSDAT1.DAT, MWORK/ with empty conference,\n"
    "file-area and user files, and per node nodeN/ with SYSDAT2.DAT, NODE.DAT\n"
    "(the sysop available), NWORK/DOORS.TMP and door.cfg, which names the node\n"
    "directory. Nothing that exists is written over: when one of these names\n"
    "is taken, nothing is written.\n"
    "\n"
    "  --nodes=N         nodes 1 to N, at most 999. Default: 1\n"
    "  --type=WORD       line 1 of door.cfg, the drop file's kind: GAP, PCB, SF,\n"
    "                    RBBS, WC, TRIBBS, WWIV or DOOR32. Default: DOOR32\n"
    "  --sysop=NAME      line 4 of door.cfg, the sysop's name. Default: Sysop\n"
    "  --door-dir=PATH   line 6 of door.cfg, the door directory (the page log\n"
    "                    1.bbs, emergenc.txt); it must exist. It gets a sample\n"
    "                    emergenc.txt and password.txt, the emergency password\n"
    "                    (asked for at the terminal, or --password-file), unless\n"
    "                    it has them. The BBS starts the door in it. Default: DIR\n"
    "  --password-file=FILE\n"
    "                    the emergency password is the first line of FILE\n"
    "                    (- for standard input), instead of being asked for\n"
    "  -h, --help        this text\n"
    "  --version         the version\n"
    "\n"
    "Exit status:\n"
    "  0  the files were written\n"
    "  1  a name was taken (nothing written) or a file could not be written\n"
    "  2  a wrong option\n"
    "\n"
    "See yarrow-mkbbs(1), yarrow(1) and door.cfg(5).\n";

// mkbbs_parse fills this from the command line, and mkbbs_main then completes it: door_dir becomes
// a resolved path, or the BBS directory when none was given, and password is set only when
// password.txt has to be written.
struct MkbbsOptions {
    int nodes = 1;
    std::string type = "DOOR32";
    std::string sysop = "Sysop";
    // Empty means that --door-dir was not given; mkbbs_parse refuses an empty value, so the two
    // cases cannot be confused.
    std::string door_dir;
    std::string dir;
    std::string password_file;
    std::string password;  // for DOORDIR/password.txt, once known
};

// What a caller who pages an away sysop reads before "Is it an Emergency?".
const char kEmergencyText[] =
    "\r\n"
    "The sysop is away from the board right now.\r\n"
    "\r\n"
    "If this cannot wait, answer Y below and give the emergency\r\n"
    "password; the sysop will be paged anyway.\r\n";
constexpr size_t kMaxPassword = 80;  // what the door's prompt takes

// A directory to make, or a file and its bytes.
struct MkbbsEntry {
    std::string path;
    bool directory;
    // Written byte for byte, zero bytes included. Empty for a directory and for a file that is to
    // have no content.
    std::string data;
};

// Reads the machine's last error, so it must be called before another pc_ call can replace that
// error.
const char* mkbbs_reason() {
    switch (pc_errno()) {
        case PC_ENOENT:
            return "no such file or directory";
        case PC_EACCES:
            return "permission denied or the name is taken";
        case PC_ENOSPC:
            return "no space left on the device";
        case PC_EMFILE:
            return "too many open files";
        default:
            return "cannot be written";
    }
}

// Returns the exit code for a wrong option, so that mkbbs_parse can print and leave in one
// statement.
int mkbbs_usage_error(const std::string& text) {
    fprintf(stderr, "yarrow-mkbbs: %s\nTry 'yarrow-mkbbs --help'.\n", text.c_str());
    return 2;
}

// Copies the record's memory as it lies, with its length given, so zero bytes do not end the
// string early. Record must therefore be a plain structure without pointers, laid out as the file
// is.
template <typename Record>
std::string mkbbs_bytes(const Record& r) {
    return std::string(reinterpret_cast<const char*>(&r), sizeof r);
}

// Upper-cases the word in place, so "door32" is accepted and goes into door.cfg as DOOR32. Only a
// to z are changed, whatever the locale. A word that is refused stays upper-cased in *type.
bool mkbbs_valid_type(std::string* type) {
    for (char& c : *type)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    for (const char* t : kBbsTypes)
        if (*type == t) return true;
    return false;
}

// --NAME=VALUE or --NAME VALUE; true when argv[*i] is that option.
bool mkbbs_option(int argc, char** argv, int* i, const char* name, std::string* value) {
    // The character after the name decides: '=' starts the value, the end of the argument sends us
    // to the next one, and anything else, as in "--nodesX", is another option.
    size_t n = strlen(name);
    const char* a = argv[*i];
    if (strncmp(a, name, n) != 0) return false;
    if (a[n] == '=') {
        *value = a + n + 1;
        return true;
    }
    // Taking the next argument moves *i onto it, so the caller's loop does not read the value
    // again as a directory. When the name is the last argument there is no value, and the option
    // is not matched.
    if (a[n] == '\0' && *i + 1 < argc) {
        *value = argv[++*i];
        return true;
    }
    return false;
}

// 0 when parsed, else the exit code (0 for --help and --version, after
// printing them, is told by *done).
int mkbbs_parse(int argc, char** argv, const char* version, MkbbsOptions* o, bool* done) {
    *done = false;
    // Kept apart from dir being empty, so that an empty first argument still counts as the one
    // directory; it is refused after the loop.
    bool dir_seen = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i], v;
        // Arguments are acted on in order, so a wrong option before --help still ends the run with
        // 2.
        if (a == "--help" || a == "-h") {
            fputs(kUsage, stdout);
            *done = true;
            return 0;
        }
        if (a == "--version") {
            printf("yarrow-mkbbs %s\n", version);
            *done = true;
            return 0;
        }
        if (mkbbs_option(argc, argv, &i, "--nodes", &v)) {
            char* end = nullptr;
            // The three tests work together: an empty value leaves *end at the terminator and
            // needs its own test, "3x" stops at the x, and a number too large for long comes back
            // as the largest long and fails the range.
            long n = strtol(v.c_str(), &end, 10);
            if (v.empty() || *end || n < 1 || n > kMaxNodes)
                return mkbbs_usage_error("--nodes " + v + ": a number of nodes from 1 to 999");
            o->nodes = int(n);
        } else if (mkbbs_option(argc, argv, &i, "--type", &v)) {
            // The check changes o->type, while v keeps the word as typed for the message.
            o->type = v;
            if (!mkbbs_valid_type(&o->type))
                return mkbbs_usage_error("--type " + v +
                                         ": one of GAP, PCB, SF, RBBS, WC, TRIBBS, WWIV, DOOR32");
        } else if (mkbbs_option(argc, argv, &i, "--sysop", &v)) {
            bool plain = !v.empty() && v.size() <= kMaxSysopName;
            // The name becomes one line of door.cfg, so a line end inside it would shift the lines
            // below. Read as unsigned char, bytes from 128 up pass; as negative values they would
            // fail the test against 32.
            for (unsigned char c : v) plain = plain && c >= 32 && c != 127;
            if (!plain)
                return mkbbs_usage_error("--sysop: a name of 1 to 80 characters on one line");
            o->sysop = v;
        } else if (mkbbs_option(argc, argv, &i, "--password-file", &v)) {
            if (v.empty())
                return mkbbs_usage_error("--password-file: a file, or - for standard input");
            o->password_file = v;
        } else if (mkbbs_option(argc, argv, &i, "--door-dir", &v)) {
            if (v.empty()) return mkbbs_usage_error("--door-dir: a directory");
            o->door_dir = v;
        } else if (a.size() > 1 && a[0] == '-') {
            // An option that needs a value but stands last without one ends here as well. A lone
            // "-" does not: the size test lets it through as a directory name.
            return mkbbs_usage_error("unknown option " + a);
        } else if (!dir_seen) {
            o->dir = a;
            dir_seen = true;
        } else {
            return mkbbs_usage_error("one directory only, not also " + a);
        }
    }
    if (!dir_seen || o->dir.empty()) return mkbbs_usage_error("the BBS directory is missing");
    return 0;
}

std::string mkbbs_door_cfg(const MkbbsOptions& o, const std::string& node_dir, int node,
                           const char* version) {
    return o.type + "\n" + node_dir + "\n" + "Node " + std::to_string(node) +
           ", written by yarrow-mkbbs " + version + "\n" + o.sysop + "\n0\n" + o.door_dir + "\n";
}

// Only builds the list; nothing on disk is touched. A directory must come before what lies in it,
// both because the entries are written in this order and because the search for taken names relies
// on it. There are 7 entries for the whole BBS and 6 per node, so two nodes give 19.
std::vector<MkbbsEntry> mkbbs_tree(const MkbbsOptions& o, const std::string& top,
                                   const char* version) {
    std::vector<MkbbsEntry> e;
    SysDat1Record sysdat1{};
    sysdat1.aliases = 0;
    e.push_back({top + "/SYSDAT1.DAT", false, mkbbs_bytes(sysdat1)});
    e.push_back({top + "/MWORK", true, ""});
    for (const char* name : {"MCONF.DAT", "FAREA.DAT", "USERS.DAT", "USERS.SUP", "USERS.IDX"})
        e.push_back({top + "/MWORK/" + name, false, ""});

    // The three records are the same for every node, so they are filled once before the loop; only
    // door.cfg differs. The empty braces keep uninitialised fields out of the files.
    SysDat2Record sysdat2{};
    strcpy(sysdat2.bbs_dir, "..");  // seen from the node directory
    NodeRecord node{};
    // With 1 here the door takes the sysop as available and pages without asking for the emergency
    // password.
    node.sysop_available = 1;
    DoorsTmpRecord doors{};
    // The door itself sets this flag to 1 on each run, in page_mark_door.
    doors.door_flag = 0;
    for (int n = 1; n <= o.nodes; ++n) {
        std::string dir = top + "/node" + std::to_string(n);
        e.push_back({dir, true, ""});
        e.push_back({dir + "/SYSDAT2.DAT", false, mkbbs_bytes(sysdat2)});
        e.push_back({dir + "/NODE.DAT", false, mkbbs_bytes(node)});
        e.push_back({dir + "/NWORK", true, ""});
        e.push_back({dir + "/NWORK/DOORS.TMP", false, mkbbs_bytes(doors)});
        e.push_back({dir + "/door.cfg", false, mkbbs_door_cfg(o, dir, n, version)});
    }
    return e;
}

// The door directory's texts that are not there yet.
void mkbbs_door_texts(const MkbbsOptions& o, std::vector<MkbbsEntry>* e,
                      std::vector<std::string>* kept) {
    // A text that exists goes to kept and is only reported at the end; one that does not is added
    // to the tree after the BBS's own entries.
    for (const char* name : {"emergenc.txt", "password.txt"}) {
        std::string path = o.door_dir + "/" + name;
        if (pc_file_exists(path.c_str())) {
            kept->push_back(path);
            continue;
        }
        // Told apart by the first letter, which works only while password.txt is the one name here
        // that starts with p. Its text is o.password, so the password must have been obtained
        // before this is called.
        bool password = name[0] == 'p';
        e->push_back({path, false, password ? o.password + "\r\n" : kEmergencyText});
    }
}

// A password a caller can type at the door's prompt: 1 to 80 characters on
// one line, no control characters.
bool mkbbs_password_ok(const std::string& p) {
    // As with the sysop's name, unsigned char lets bytes from 128 up pass. The limit counts bytes.
    bool ok = !p.empty() && p.size() <= kMaxPassword;
    for (unsigned char c : p) ok = ok && c >= 32 && c != 127;
    return ok;
}

// The first line of --password-file, or the sysop's answer at the terminal.
// Exit code 0, or 1 or 2 after the message.
int mkbbs_get_password(MkbbsOptions* o, MkbbsAskSecret ask) {
    std::string p;
    // A password file goes before the terminal: ask is not called when one was named.
    if (!o->password_file.empty()) {
        bool in = o->password_file == "-";
        PcFile* f = in ? nullptr : pc_fopen(o->password_file.c_str(), "rt");
        // A null f is normal for standard input, so only a named file can fail here.
        if (!in && !f) {
            fprintf(stderr, "yarrow-mkbbs: --password-file %s: %s\n", o->password_file.c_str(),
                    mkbbs_reason());
            return 1;
        }
        // Much larger than kMaxPassword on purpose of the check below: a line of 100 characters
        // arrives whole and is refused, not cut to 80 and accepted.
        char line[256];
        // The length without the line end, or -1 when the file has no line. A last line without a
        // line end counts too, since strcspn then stops at the terminator.
        int n = in ? pc_console_getline(line, sizeof line)
                   : (pc_fgets(line, sizeof line, f) ? int(strcspn(line, "\n")) : -1);
        if (f) pc_fclose(f);
        // With nothing read, p stays empty and is refused by mkbbs_password_ok below.
        if (n > 0) p.assign(line, size_t(n));
    } else if (!ask || !ask("Emergency password (what a caller types to page you when you are "
                            "away): ",
                            "The same again: ", &p)) {
        fprintf(stderr,
                "yarrow-mkbbs: %s/password.txt needs the emergency password: give "
                "--password-file=FILE, or type it twice alike at a terminal\n",
                o->door_dir.c_str());
        return 2;
    }
    if (!mkbbs_password_ok(p)) {
        fprintf(stderr, "yarrow-mkbbs: the emergency password: 1 to 80 characters on one line%s\n",
                o->password_file.empty() ? " (and the same twice)" : "");
        return 2;
    }
    // Stored only after the check, so o->password is either still empty or fit to be written.
    o->password = p;
    return 0;
}

// Makes one entry and prints the reason itself when that fails, so the caller only has to stop.
// The 13 in the file branch is the length of "/password.txt", slash included: a change of that
// name must change the number too.
bool mkbbs_write(const MkbbsEntry& e) {
    if (e.directory) {
        if (pc_mkdir(e.path.c_str()) == 0) return true;
        fprintf(stderr, "yarrow-mkbbs: %s: directory not made: %s\n", e.path.c_str(),
                mkbbs_reason());
        return false;
    }
    // Made afresh only: an existing name is never opened for writing.
    PcFile* f = pc_fopen(e.path.c_str(), "wbx");
    bool ok = f != nullptr;
    // The data goes as one item, so a partial write counts as a failure. An empty file skips the
    // call, because a write of size 0 reports 0 items and would look like one.
    if (ok && !e.data.empty()) ok = pc_fwrite(e.data.data(), e.data.size(), 1, f) == 1;
    // Closed even after a failed write, and the result counts: buffered bytes may reach the disk
    // only now.
    if (f && pc_fclose(f) != 0) ok = false;
    // The password is for the door's user alone.
    if (ok && e.path.size() > 13 && e.path.compare(e.path.size() - 13, 13, "/password.txt") == 0)
        ok = pc_make_private(e.path.c_str()) == 0;
    if (!ok) fprintf(stderr, "yarrow-mkbbs: %s: not written: %s\n", e.path.c_str(), mkbbs_reason());
    return ok;
}

}  // namespace

// The order protects what is on disk: options, door directory and password are settled first, then
// DIR is made if missing, the whole tree is listed, and every BBS name is looked up before the
// first entry is written.
int mkbbs_main(int argc, char** argv, const char* version, MkbbsAskSecret ask) {
    MkbbsOptions o;
    bool done = false;
    int code = mkbbs_parse(argc, argv, version, &o, &done);
    // After --help or --version the code is 0 as well, so done is needed to stop here.
    if (code || done) return code;

    bool door_texts = !o.door_dir.empty();
    if (door_texts) {
        char door[PC_PATH_MAX];
        if (!pc_truename(o.door_dir.c_str(), door, sizeof door)) {
            fprintf(stderr, "yarrow-mkbbs: --door-dir %s: no such directory\n", o.door_dir.c_str());
            return 1;
        }
        // The resolved path replaces the typed one, because it goes into door.cfg and into the
        // commands printed at the end.
        o.door_dir = door;
        // Asked before anything is made: without an answer nothing is.
        if (!pc_file_exists((o.door_dir + "/password.txt").c_str())) {
            code = mkbbs_get_password(&o, ask);
            if (code) return code;
        }
    }

    char top[PC_PATH_MAX];
    // DIR has to exist before pc_truename can resolve it, so it is made here and is not an entry
    // of the tree.
    if (!pc_file_exists(o.dir.c_str()) && pc_mkdir(o.dir.c_str()) != 0) {
        fprintf(stderr, "yarrow-mkbbs: %s: directory not made: %s\n", o.dir.c_str(),
                mkbbs_reason());
        return 1;
    }
    if (!pc_truename(o.dir.c_str(), top, sizeof top)) {
        fprintf(stderr, "yarrow-mkbbs: %s: %s\n", o.dir.c_str(), mkbbs_reason());
        return 1;
    }
    // Must come before mkbbs_tree, which writes door_dir into each door.cfg. From here on door_dir
    // is never empty, which is why door_texts was noted earlier.
    if (!door_texts) o.door_dir = top;
    std::vector<MkbbsEntry> tree = mkbbs_tree(o, top, version);
    std::vector<std::string> kept;
    // Marks the border in the tree: entries below it must all be new, those from it on are the
    // door's texts, which were already checked one by one.
    size_t bbs_entries = tree.size();
    if (door_texts) mkbbs_door_texts(o, &tree, &kept);
    // Each name taken is told once: what lies inside a directory that is
    // there already goes without saying.
    std::vector<std::string> taken;
    for (size_t i = 0; i < bbs_entries; ++i) {
        const MkbbsEntry& e = tree[i];
        bool inside = false;
        // The slash is part of the comparison, so a taken /bbs/node1 covers /bbs/node1/door.cfg
        // but not /bbs/node10.
        for (const std::string& t : taken)
            inside = inside || e.path.compare(0, t.size() + 1, t + "/") == 0;
        if (inside || !pc_file_exists(e.path.c_str())) continue;
        fprintf(stderr, "yarrow-mkbbs: %s exists\n", e.path.c_str());
        taken.push_back(e.path);
    }
    // Tested after the loop, so the sysop sees all the taken names in one run.
    if (!taken.empty()) {
        fprintf(stderr, "yarrow-mkbbs: nothing written in %s\n", top);
        return 1;
    }
    // Goes in tree order and stops at the first failure; entries made before it stay.
    for (const MkbbsEntry& e : tree)
        if (!mkbbs_write(e)) return 1;

    printf("The BBS files of %d node%s are in %s:\n", o.nodes, o.nodes == 1 ? "" : "s", top);
    printf("  SYSDAT1.DAT, MWORK/ (no conferences, file areas or users)\n");
    // With three nodes the line starts "node1/ to node3/:", with one just "node1/:".
    printf(
        "  node1/%s: SYSDAT2.DAT, NODE.DAT (the sysop available), NWORK/DOORS.TMP,\n"
        "  door.cfg (%s, sysop %s, door directory %s)\n",
        o.nodes > 1 ? (" to node" + std::to_string(o.nodes) + "/").c_str() : "", o.type.c_str(),
        o.sysop.c_str(), o.door_dir.c_str());
    if (door_texts) {
        printf("  in %s: ", o.door_dir.c_str());
        // New texts come first, then the kept ones. With only emergenc.txt there before, the line
        // reads "password.txt, emergenc.txt kept as it was"; the comma before a kept name depends
        // on whether anything was listed ahead of it.
        for (size_t i = bbs_entries; i < tree.size(); ++i)
            printf("%s%s", i > bbs_entries ? ", " : "",
                   tree[i].path.substr(tree[i].path.rfind('/') + 1).c_str());
        for (size_t i = 0; i < kept.size(); ++i)
            printf("%s%s kept as it was", i > 0 || tree.size() > bbs_entries ? ", " : "",
                   kept[i].substr(kept[i].rfind('/') + 1).c_str());
        printf("\n");
    } else {
        printf(
            "No emergenc.txt or password.txt was written: with the sysop away a caller then\n"
            "sees no text and no password pages. --door-dir=DIR writes both.\n");
    }
    printf(
        "The BBS must start the door in %s: it reads password.txt, gooduser.txt and\n"
        "baduser.txt in the directory it starts in.\n",
        o.door_dir.c_str());
    // The command changes to the door directory first, because the door looks for password.txt
    // where it is started; the other paths are full ones, built from top.
    printf(
        "Check node 1 with: cd %s && yarrow --check --page-history=%s/history.db "
        "%s/node1/door.cfg LOCAL\n",
        o.door_dir.c_str(), top, top);
    printf(
        "Try node 1 with:   cd %s && yarrow --page-history=%s/history.db %s/node1/door.cfg "
        "LOCAL\n",
        o.door_dir.c_str(), top, top);
    printf("See who paged:     yarrow-console --history=%s/history.db\n", top);
    return 0;
}
