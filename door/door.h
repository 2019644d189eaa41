// The door kit's session: the caller and session record, start-up and exit,
// and the line reader shared by the configuration and drop-file readers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "door/door_session_record.h"
#include "platform/pc.h"

constexpr int DOOR_LINE_SIZE = 256;
extern char door_line_buffer[DOOR_LINE_SIZE];
// Full name of the file being read, for the error messages.
constexpr int DOOR_PATH_SIZE = PC_PATH_MAX + 16;
extern char door_path_buffer[DOOR_PATH_SIZE];
// The stream being read: the configuration file, then the drop file.
extern PcFile* door_config_file;

void door_init(int argc, char** argv);
// Keeps the argument count and vector for door_read_config.
void door_keep_arguments(int argc, char** argv);
void door_read_config();
// Its first part: the configuration file's five lines into the session, the
// BBS type keyword as written into bbs_type (DOOR_LINE_SIZE); returns line
// 2's length. Ends the program on a file that cannot be read.
int door_read_config_lines(char* bbs_type);
// The BBS type keywords with their drop files, as one text ("GAP
// (DOOR.SYS), PCB (PCBOARD.SYS), ... or DOOR32 (DOOR32.SYS)").
void door_bbs_type_words(char* words, size_t size);
// The drop file of an upper-case BBS type keyword, or null for none.
const char* door_drop_file_name(const char* keyword);
// The next line of door_config_file in door_line_buffer, without its line
// end; a read takes at most 255 characters and the rest of a longer line
// comes back on the next read. At the end of the file the program ends with
// the read-error message.
char* door_read_line();
// The same, but null at the end of the file (a drop file's shorter form).
char* door_read_line_if_any();
// How many bytes the line just read holds (a NUL among them included).
extern int door_line_length;
// fgets, with one trailing newline removed; null at the end of the stream.
char* door_fgets_line(PcFile* stream, char* buffer, int size);
// A whole line of the stream, without its line end, for lines that name
// paths: its length, -1 at the end of the stream (a line without end counts
// as the end), or DOOR_LINE_TOO_LONG when it does not fit in size - 1
// characters (the rest of it is skipped).
constexpr int DOOR_LINE_TOO_LONG = -2;
int door_read_whole_line(PcFile* stream, char* buffer, int size);
bool door_file_exists(const char* path);
void door_exit_handler();

// Appends one character in place of the terminator; a NUL leaves the string
// as it was.
void door_str_append_char(char* s, char c);
// Copies a line into a text field of the record, cut to the field's size.
void door_copy_field(char* field, const char* text);
// Upper-cases a string in place (ASCII letters).
void door_str_upper(char* s);
// The run time's atol: leading blanks, a sign, digits; 32 bits.
int32_t door_atol(const char* s);
// A number of minutes as the 16-bit time limit holds it: an allowance too
// large to hold is the most it can hold, never a negative limit that would
// end the session at once.
int16_t door_clamp_minutes(int32_t minutes);

// Prints a fatal start-up message on the console and ends with exit code 1.
[[noreturn]] void door_fatal(const char* format, const char* argument);
// The same, with one more line for the sysop ("yarrow: " and the hint),
// where the sysop will see it (pc_tell_sysop).
[[noreturn]] void door_fatal_hint(const char* format, const char* argument, const char* hint);
// A hint about a DOS name: its host path and why it cannot be read, or,
// when it can, its host path and `otherwise`.
void door_file_hint(char* hint, size_t size, const char* dos_name, const char* otherwise);
// Lines read from the file being read now, and what it needs ("a
// configuration file needs at least 5 lines"), for the read-error hint.
extern int door_lines_read;
extern char door_lines_needed[160];
// The read-error message for the file, with its hint.
[[noreturn]] void door_fatal_reading(const char* path);

// The drop-file readers; each fills DoorSession or ends the program.
void door_read_door_sys();
void door_read_dorinfo();
void door_read_callinfo();
void door_read_sfdoors();
void door_read_chain_txt();
void door_read_tribbs_sys();
void door_read_pcboard();
void door_read_door32_sys();
void door_strip_spaces(char* s);

// Back to the record's initial values (the simulated PC runs the door more
// than once in one process).
void door_session_reset();
