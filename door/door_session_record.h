// The caller and session record: who the caller is and how the session runs.
// The connect speed and the IRQ, which the serial driver reads, are comm's
// (comm/com_session.h).
#pragma once

#include <cstdint>

#include "comm/com_session.h"
#include "platform/pc.h"

constexpr int DOOR_TEXT = 81;  // 80 characters and the terminator

struct DoorSessionRecord {
    char user_name[DOOR_TEXT];
    char first_name[DOOR_TEXT];
    char alias[DOOR_TEXT];
    char location[DOOR_TEXT];
    char phone[DOOR_TEXT];
    char door_name[DOOR_TEXT];
    char sysop_name[DOOR_TEXT];
    // A host path may be as long as the host allows.
    char dropfile_dir[PC_PATH_MAX];
    char bbs_type[16];  // the configuration file's BBS type keyword, or "LOCAL"
    int16_t ansi;
    int16_t security_level;
    int16_t time_limit;
    int16_t node;
    int16_t error_correcting;
    int32_t locked_speed;
    int16_t com_port;
    int16_t start_hour, start_minute, start_second;
    int16_t status_bar;
    int16_t status_help;
    int16_t chat_active;
};
// The kit gives it its initial values (door_session_reset).
inline DoorSessionRecord DoorSession;
