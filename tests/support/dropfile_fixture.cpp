/*
 * Gathers the caller's fields into one comparable, printable value and writes drop files for a
 * reader to parse. A test starts from fresh_session, writes a file, runs a reader and compares
 * drop_session_now with what it expects.
 */
#include "support/dropfile_fixture.h"

#include <cstring>

void PrintTo(const DropSession& s, std::ostream* os) {
    *os << "{user_name \"" << s.user_name << "\", alias \"" << s.alias << "\", location \""
        << s.location << "\", phone \"" << s.phone << "\", ansi " << s.ansi << ", security "
        << s.security_level << ", time_limit " << s.time_limit << ", node " << s.node
        << ", error_correcting " << s.error_correcting << ", baud_rate " << s.baud_rate
        << ", com_port " << s.com_port << "}";
}

DropSession drop_session_now() {
    const DoorSessionRecord& d = DoorSession;
    DropSession s;
    s.user_name = d.user_name;
    s.alias = d.alias;
    s.location = d.location;
    s.phone = d.phone;
    s.ansi = d.ansi;
    s.security_level = d.security_level;
    s.time_limit = d.time_limit;
    s.node = d.node;
    s.error_correcting = d.error_correcting;
    // The speed is kept in the serial driver's record, not in DoorSession.
    s.baud_rate = ComSession.baud_rate;
    s.com_port = d.com_port;
    return s;
}

void DropFileTest::SetUp() {
    SimPcTest::SetUp();
    fresh_session();
}

void DropFileTest::fresh_session() {
    door_session_reset();
    strcpy(DoorSession.dropfile_dir, kDir);
}

// Lines "A" and "B" with eol "\r\n" give "A\r\nB\r\n", or "A\r\nB" when last_eol is false; no
// lines at all give an empty file.
void DropFileTest::write_lines(const std::string& name, const std::vector<std::string>& lines,
                               const std::string& eol, bool last_eol) {
    std::string bytes;
    for (size_t i = 0; i < lines.size(); ++i) {
        bytes += lines[i];
        if (last_eol || i + 1 < lines.size()) bytes += eol;
    }
    write_drop(name, bytes);
}

void DropFileTest::write_drop(const std::string& name, const std::string& bytes) {
    write_file(kHostDir + name, bytes);
}
