#!/usr/bin/python3
"""Writes the PCBoard sample drop files: PCBOARD.SYS (128 bytes, the 14.x
layout) and a USERS file of three 400-byte records, the caller's being the
third. Both are binary, so they are made here rather than typed; the output
is the same byte for byte on every run.

Usage: tools/make_pcboard_sample.py [directory]
(default: tests/data/dropfiles/pcboard beside this script's tree)
"""
import os
import struct
import sys


def text(value, width):
    """A fixed-width text field: blank-padded, no terminator."""
    data = value.encode("latin-1")
    assert len(data) <= width, value
    return data.ljust(width, b" ")


def flag(on):
    """PCBoard's two-character flags: "-1" for yes, " 0" for no."""
    return b"-1" if on else b" 0"


def pcboard_sys(record, name, first, minutes_left, node, port, speed="14400"):
    fields = [
        (0, flag(True)),                 # display on
        (2, flag(False)),                # printer off
        (4, flag(True)),                 # page bell
        (6, flag(True)),                 # caller alarm
        (8, b" "),                       # sysop flag
        (9, flag(True)),                 # error-corrected connection
        (11, b"Y"),                      # graphics: Y, N or 7 (7-bit)
        (12, b"A"),                      # node chat: available
        (13, text("38400", 5)),          # DTE (port) speed
        (18, text(speed[:5], 5)),        # connect speed, "Local" when local
        (23, struct.pack("<H", record)),  # caller's USERS record, from 1
        (25, text(first, 15)),           # first name
        (40, text("", 12)),              # password (blanked here)
        (52, struct.pack("<H", 21 * 60 + 14)),  # logon, minutes after midnight
        (54, struct.pack("<h", -12)),    # minutes used today
        (56, text("21:14", 5)),          # logon time
        (61, struct.pack("<H", 60)),     # minutes allowed
        (63, struct.pack("<H", 2048)),   # K bytes allowed
        (65, b"\x00"),                   # conference number
        (66, b"\x01\x00\x00\x00\x00"),   # conferences joined (bits)
        (71, b"\x01\x00\x00\x00\x00"),   # conferences scanned (bits)
        (76, struct.pack("<H", 0)),      # conference add time
        (78, struct.pack("<H", 0)),      # upload and sysop credit minutes
        (80, text("", 4)),               # language extension
        (84, text(name, 25)),            # full name
        (109, struct.pack("<h", minutes_left)),  # minutes left
        (111, struct.pack("<B", node)),  # node number
        (112, text("04:00", 5)),         # event time
        (117, flag(False)),              # event active
        (119, flag(False)),              # slide event
        (121, b"\x00\x00\x00\x00"),      # memorised message (MBF real, 0)
        (125, port),                     # COM port digit, "0" when local
        (126, b"\x00\x00"),              # reserved
    ]
    return assemble(fields, 128)


def users_record(name, city, phone, security, last_on):
    fields = [
        (0, text(name, 25)),             # name
        (25, text(city, 24)),            # city
        (49, text("", 12)),              # password (blanked here)
        (61, text(phone, 13)),           # business or data phone
        (74, text(phone, 13)),           # home or voice phone
        (87, text(last_on, 6)),          # date last on, yymmdd
        (93, text("21:14", 5)),          # time last on
        (98, b"N"),                      # expert mode
        (99, b"Z"),                      # protocol
        (100, b"\x00"),                  # packed flags
        (101, text(last_on, 6)),         # date of the last file scan, yymmdd
        (107, struct.pack("<B", security)),  # security level
        (108, struct.pack("<H", 61)),    # times on
        (110, struct.pack("<B", 23)),    # page length
        (111, struct.pack("<H", 4)),     # files uploaded
        (113, struct.pack("<H", 19)),    # files downloaded
        (115, bytes(8)),                 # bytes downloaded today (MBF real)
        (123, text("", 30)),             # comment 1
        (153, text("", 30)),             # comment 2, the sysop's
        (183, struct.pack("<H", 0)),     # minutes on today
        (185, text("991231", 6)),        # registration expires, yymmdd
        (191, struct.pack("<B", 10)),    # security level once expired
        (192, b"\x00"),                  # last conference
        (193, bytes(15)),                # conference registration bits
        (208, bytes(16)),                # bytes down and up in all (MBF reals)
        (224, b"N"),                     # marked for deletion
        (225, bytes(40)),                # last message read, ten conferences
        (265, struct.pack("<I", 0)),     # record in USERS.INF
        (269, b"\x00"),                  # packed flags
        (270, bytes(130)),               # reserved
    ]
    return assemble(fields, 400)


def assemble(fields, size):
    out = bytearray()
    for offset, data in fields:
        assert offset == len(out), (offset, len(out))
        out += data
    assert len(out) == size, len(out)
    return bytes(out)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    target = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        here, "..", "tests", "data", "dropfiles", "pcboard")
    os.makedirs(target, exist_ok=True)
    users = [
        users_record("SYSOP", "HOME OFFICE", "555-555-0100", 110, "940320"),
        users_record("MARY JONES", "ANYTOWN, OH", "614-555-0123", 20, "940318"),
        users_record("JAMES KIRK", "RIVERSIDE, IA", "319-555-1701", 30, "940321"),
    ]
    with open(os.path.join(target, "pcboard.sys"), "wb") as f:
        f.write(pcboard_sys(3, "JAMES KIRK", "JAMES", 47, 2, b"1"))
    with open(os.path.join(target, "users"), "wb") as f:
        f.write(b"".join(users))


if __name__ == "__main__":
    main()
