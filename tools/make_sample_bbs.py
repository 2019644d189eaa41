#!/usr/bin/python3
"""Writes the sample BBS's data files under examples/bbs, byte for byte.

    tools/make_sample_bbs.py            write examples/bbs
    tools/make_sample_bbs.py --out DIR  write below DIR instead
    tools/make_sample_bbs.py --check    compare examples/bbs with what would be
                                        written; exit 1 on any difference

The layout (all numbers little-endian, records packed):

    SYSDAT1.DAT              system record; word at 157: aliases kept (1)
    MWORK/MCONF.DAT          2 conferences of 256 bytes
    MWORK/FAREA.DAT          2 file areas of 1280 bytes
    MWORK/USERS.DAT          5 users of 256 bytes; 32-bit counter at 181
    MWORK/USERS.SUP          per user: 2 x 10 bytes (16-bit counter at 8),
                             then 2 x 2 bytes of file areas
    MWORK/USERS.IDX          6-byte entries: 32-bit key, 16-bit record number,
    MWORK/ALIAS.IDX          ascending by key; the key is the CRC-32 of the
                             upper-cased name (ALIAS.IDX: of the alias)
    MWORK/M0001.IDX/.PTR/.TXT  conference 1's messages 1 to 3
    node1/SYSDAT2.DAT        the BBS main directory, "..", seen from node1
    node1/NODE.DAT           node record; word at 115: sysop available (1)
    node1/NWORK/DOORS.TMP    door-exchange record; word at 30: door flag (0)

Text in the records' other bytes is the sample's own: labels that show in a
hex dump where each field lies.
"""
import argparse
import os
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_OUT = os.path.join(os.path.dirname(HERE), "examples", "bbs")

# Name, alias, location, times on (the USERS.DAT counter), and per conference
# the last message read and the messages written (the USERS.SUP counter).
USERS = [
    ("The Sysop", "Sysop", "Yarrow Point, WA", 412, [(3, 2), (1, 1)]),
    ("Jane Caller", "JaneC", "Bellevue, WA", 57, [(3, 1), (0, 0)]),
    ("Alan Smith", "Al", "Redmond, WA", 23, [(2, 0), (1, 0)]),
    ("Mary Jones", "MaryJ", "Kirkland, WA", 8, [(1, 0), (0, 0)]),
    ("Troll McGee", "Troll", "Under The Bridge", 3, [(0, 0), (0, 0)]),
]
CONFERENCES = ["Main Board", "Sysop Corner"]
FILE_AREAS = ["Uploads", "Door Games"]
MESSAGES = [  # conference 1: number, from, to, subject, text
    (1, "The Sysop", "All", "Welcome", "Welcome to the Yarrow sample BBS.\r\n"),
    (2, "Jane Caller", "The Sysop", "Paging", "Does the page door work yet?\r\n"),
    (3, "The Sysop", "Jane Caller", "Re: Paging", "Try it: choose Y from the menu.\r\n"),
]


def field(text, size):
    """A zero-padded text field."""
    data = text.encode("ascii")
    assert len(data) < size, text
    return data + bytes(size - len(data))


def key(name):
    return zlib.crc32(name.upper().encode("ascii")) & 0xFFFFFFFF


def record(size, *parts):
    """Parts are (offset, bytes); everything else is zero."""
    out = bytearray(size)
    for offset, data in parts:
        assert offset + len(data) <= size
        out[offset:offset + len(data)] = data
    return bytes(out)


def sample_files():
    files = {}
    files["SYSDAT1.DAT"] = record(
        256,
        (0, field("Yarrow Sample BBS", 40)),
        (40, field("The Sysop", 36)),
        (157, struct.pack("<H", 1)),  # aliases: ALIAS.IDX is kept
    )
    files["MWORK/MCONF.DAT"] = b"".join(
        record(256, (0, field(name, 40))) for name in CONFERENCES)
    files["MWORK/FAREA.DAT"] = b"".join(
        record(1280, (0, field(name, 40)), (40, field("C:\\BBS\\FILES\\%d\\" % n, 64)))
        for n, name in enumerate(FILE_AREAS, 1))
    users, sup = [], []
    for name, alias, location, times_on, confs in USERS:
        users.append(record(
            256,
            (0, field(name, 36)),
            (36, field(alias, 36)),
            (72, field(location, 36)),
            (181, struct.pack("<I", times_on)),
        ))
        entries = b"".join(record(10, (0, struct.pack("<I", last)), (8, struct.pack("<H", written)))
                           for last, written in confs)
        sup.append(entries + bytes(2 * len(FILE_AREAS)))
    files["MWORK/USERS.DAT"] = b"".join(users)
    files["MWORK/USERS.SUP"] = b"".join(sup)
    for file_name, column in (("MWORK/USERS.IDX", 0), ("MWORK/ALIAS.IDX", 1)):
        entries = sorted((key(u[column]), n) for n, u in enumerate(USERS, 1))
        files[file_name] = b"".join(struct.pack("<IH", k, n) for k, n in entries)
    idx, ptr, txt = [], [], b""
    for number, sender, to, subject, text in MESSAGES:
        body = text.encode("ascii")
        idx.append(struct.pack("<IIiI", len(txt), len(body), number, 0))
        ptr.append(record(239, (0, field(sender, 36)), (36, field(to, 36)),
                          (72, field(subject, 72)), (144, struct.pack("<i", number))))
        txt += body
    files["MWORK/M0001.IDX"] = b"".join(idx)
    files["MWORK/M0001.PTR"] = b"".join(ptr)
    files["MWORK/M0001.TXT"] = txt
    files["node1/SYSDAT2.DAT"] = record(256, (0, b"..\0"), (128, field("Node 1 of the sample BBS", 64)))
    files["node1/NODE.DAT"] = record(
        256,
        (0, field("Node 1", 20)),
        (115, struct.pack("<h", 1)),  # the sysop may be paged
    )
    files["node1/NWORK/DOORS.TMP"] = record(256, (0, field("Doors of node 1", 30)))
    return files


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", default=DEFAULT_OUT, help="directory to write (default: examples/bbs)")
    parser.add_argument("--check", action="store_true", help="compare instead of writing")
    args = parser.parse_args()
    files = sample_files()
    if args.check:
        bad = []
        for rel, data in sorted(files.items()):
            path = os.path.join(args.out, rel)
            try:
                with open(path, "rb") as f:
                    if f.read() != data:
                        bad.append(rel + ": differs")
            except OSError as e:
                bad.append("%s: %s" % (rel, e.strerror))
        for line in bad:
            print(line, file=sys.stderr)
        return 1 if bad else 0
    for rel, data in sorted(files.items()):
        path = os.path.join(args.out, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
