#!/usr/bin/python3
"""Writes the sample drop files of today's Linux BBSes into
tests/data/dropfiles: the layouts their drop-file writers produce, with each
field named below. The callers are made up; passwords are blanked. The
output is the same byte for byte on every run; --check compares instead.

    door32/door32.sys           DOOR.SYS's successor, a stdio door's form
    dorinfo-node3/DORINFO3.DEF  DORINFO named after node 3, ANSI written as 2
    callinfo31/callinfo.bbs     CALLINFO.BBS in 31 lines, speed code 7, bare port
    pcboard-userssys/           PCBOARD.SYS with USERS.SYS instead of USERS
    synchronet-pcboard/         Synchronet's PCBOARD.SYS: "Telnet" as the speed
    wwiv-door32/door32.sys      WWIV's DOOR32.SYS: comm type 0 with a handle, seconds
    wwiv-dorinfo/dorinfo1.def   WWIV's DORINFO1.DEF in alias mode: no last name

Usage: tools/make_dropfile_samples.py [--check] [directory]
"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_pcboard_sample as pcb  # noqa: E402


def lines(fields, eol):
    """The text of a line file: (line, value, meaning) in order."""
    for n, (number, _value, _meaning) in enumerate(fields, 1):
        assert number == n, (number, n)
    return "".join(value + eol for _n, value, _m in fields).encode("latin-1")


DOOR32 = [
    (1, "0", "comm type: 0 local, 1 serial, 2 telnet; stdio doors get 0 or 2"),
    (2, "-1", "comm or socket handle; -1: the door's standard input and output"),
    (3, "38400", "connect speed"),
    (4, "Example BBS 3.20", "BBS name and version"),
    (5, "17", "the caller's user record number"),
    (6, "Kara Thrace", "real name"),
    (7, "Starbuck", "alias"),
    (8, "40", "security level"),
    (9, "90", "minutes left"),
    (10, "1", "emulation: 0 ASCII, 1 ANSI, 2 AVATAR, 3 RIP, 4 max graphics"),
    (11, "2", "node number"),
]

# As WWIV 5.9 writes it for a chain in its DOOR32 (Socket) mode.
WWIV_DOOR32 = [
    (1, "0", "comm type: WWIV writes 0 whatever the mode"),
    (2, "4", "handle: WWIV's telnet socket"),
    (3, "38400", "connect speed"),
    (4, "WWIV 5.9.0", "BBS name and version: WWIV's, so line 9 is in seconds"),
    (5, "1", "the caller's user record number"),
    (6, "SYSOP ONE", "real name"),
    (7, "SYSOP ONE", "alias"),
    (8, "255", "security level"),
    (9, "15180", "time left, in seconds (253 minutes)"),
    (10, "1", "emulation: ANSI"),
    (11, "2", "node number"),
]

# WWIV 5.9's dorinfo1.def in alias mode: the alias as the first name, the
# last-name line empty; CR LF.
WWIV_DORINFO = [
    (1, "WWIV BBS", "BBS name"),
    (2, "THE", "sysop's first name"),
    (3, "SYSOP", "sysop's last name"),
    (4, "COM1", "COM port"),
    (5, "38400 BAUD,N,8,1", "speed and format"),
    (6, "0", "network type"),
    (7, "SYSOP ONE", "the caller's alias, in place of a first name"),
    (8, "", "last name: empty in alias mode"),
    (9, "", "calling from"),
    (10, "1", "graphics: ANSI"),
    (11, "255", "security level"),
    (12, "253", "minutes left"),
    (13, "-1", "FOSSIL in use"),
]

DORINFO3 = [
    (1, "EXAMPLE BBS", "BBS name"),
    (2, "THE", "sysop's first name"),
    (3, "SYSOP", "sysop's last name"),
    (4, "COM1", "COM port"),
    (5, "38400 BAUD,N,8,1", "speed and format"),
    (6, "0", "network type"),
    (7, "LEE", "caller's first name (upper-cased by the BBS)"),
    (8, "ADAMA", "caller's last name"),
    (9, "CAPRICA CITY", "calling from"),
    (10, "2", "graphics: 0 ASCII, 1 or 2 ANSI (BBSes write either)"),
    (11, "55", "security level"),
    (12, "546", "minutes left"),
    (13, "-1", "FOSSIL in use"),
]

CALLINFO31 = [
    (1, "Laura Roslin", "caller's name"),
    (2, "7", "speed code: 0 2400, 1 300, 2 1200, 3 9600, 4 19200, 5 local, "
             "6 38400, 7 faster"),
    (3, "Caprica", "calling from"),
    (4, "70", "security level"),
    (5, "120", "minutes left"),
    (6, "COLOR", "COLOR or MONO"),
    (7, "NOTSHOWN", "password"),
    (8, "12", "user record number"),
    (9, "0", "minutes used"),
    (10, "21:14", "time on"),
    (11, "21:14 12/22/26", "time and date on"),
    (12, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "conferences"),
    (13, "0", "downloads today"),
    (14, "999", "most downloads a day"),
    (15, "0", "K downloaded today"),
    (16, "9999", "K download limit"),
    (17, "555-0199", "home phone"),
    (18, "12/22/26", "date of the last call"),
    (19, "NOVICE", "expert level"),
    (20, "Zmodem", "protocol"),
    (21, "12/01/26", "date of the first call"),
    (22, "25", "times on"),
    (23, "24", "page length"),
    (24, "0", "new messages"),
    (25, "0", "uploads"),
    (26, "0", "downloads"),
    (27, "8 N 1", "data bits, parity, stop bits"),
    (28, "REMOTE", "REMOTE or LOCAL"),
    (29, "1", "COM port, here a bare number"),
    (30, "12/31/99", "birth date"),
    (31, "38400", "port speed; the BBS writes no lines after this"),
]


def write(path, data, check):
    if check:
        with open(path, "rb") as f:
            if f.read() != data:
                sys.exit("differs: " + path)
        return
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def users_sys(name, city, phone, security):
    """USERS.SYS as PCBoard-compatible BBSes write it: a 40-byte header, then
    the caller's fixed record with NUL-terminated strings."""
    def z(value, width):
        data = value.encode("latin-1")
        assert len(data) < width, value
        return data.ljust(width, b"\0")
    header = struct.pack("<HH", 1, 400).ljust(40, b"\0")  # version, record size
    record = (z(name, 26)                   # 40: name
              + z(city, 25)                 # 66: city
              + z("", 13)                   # 91: password (blanked)
              + z(phone, 14)                # 104: business or data phone
              + z("555-0123", 14)           # 118: home or voice phone
              + b"\0" * 13                  # 132: dates and flags the door skips
              + struct.pack("<H", security))  # 145: security level, 16 bits
    assert len(header + record) == 147
    return header + record + b"\0" * 253  # the rest of the record


def main():
    args = sys.argv[1:]
    check = "--check" in args
    args = [a for a in args if a != "--check"]
    here = os.path.dirname(os.path.abspath(__file__))
    out = args[0] if args else os.path.join(here, "..", "tests", "data", "dropfiles")
    write(os.path.join(out, "door32", "door32.sys"), lines(DOOR32, "\n"), check)
    write(os.path.join(out, "dorinfo-node3", "DORINFO3.DEF"), lines(DORINFO3, "\r\n"), check)
    write(os.path.join(out, "callinfo31", "callinfo.bbs"), lines(CALLINFO31, "\r\n"), check)
    write(os.path.join(out, "pcboard-userssys", "pcboard.sys"),
          pcb.pcboard_sys(1, "WILLIAM ADAMA", "WILLIAM", 75, 4, b"1"), check)
    write(os.path.join(out, "pcboard-userssys", "users.sys"),
          users_sys("WILLIAM ADAMA", "NEW CAPRICA", "555-0175", 110), check)
    # Synchronet writes "Telnet", cut to the field's five characters.
    write(os.path.join(out, "synchronet-pcboard", "pcboard.sys"),
          pcb.pcboard_sys(1, "KARA THRACE", "KARA", 90, 2, b"1", speed="Telnet"), check)
    write(os.path.join(out, "synchronet-pcboard", "users.sys"),
          users_sys("KARA THRACE", "CAPRICA CITY", "555-0141", 50), check)
    write(os.path.join(out, "wwiv-door32", "door32.sys"), lines(WWIV_DOOR32, "\n"), check)
    write(os.path.join(out, "wwiv-dorinfo", "dorinfo1.def"), lines(WWIV_DORINFO, "\r\n"), check)


if __name__ == "__main__":
    main()
