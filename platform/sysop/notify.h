// Page notifications on the Linux host: a program run for every page event,
// an MQTT message, a syslog line. Each is sent off the door's own flow and
// never waited for; one that cannot be delivered is a line on standard
// error when that is free, else in syslog, and the page goes on as it would.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "platform/base/pc_facts.h"

// Where page notifications go: any number of ways at once, none by default.
struct NotifySettings {
    // --notify=PROGRAM: each program as its words (the first names it).
    std::vector<std::vector<std::string>> programs;
    int program_limit_s = 30;  // then a program still running is killed
    bool syslog = false;       // --notify=syslog
    // --notify-mqtt=mqtt://[USER[:PASSWORD]@]HOST[:PORT]/TOPIC
    bool mqtt = false;
    std::string mqtt_host, mqtt_user, mqtt_password, mqtt_topic;
    int mqtt_port = 1883;
    bool mqtt_password_in_url = false;
    std::string mqtt_password_file;  // --notify-mqtt-password-file, read at start
    std::string host_name;           // --host-name; empty: the machine's name
};

// ---- the machine options (rows of the option table)

// --notify=PROGRAM|syslog
bool notify_set_target(NotifySettings* settings, const std::string& value, std::string* error);
bool notify_set_timeout(NotifySettings* settings, const std::string& value, std::string* error);
// --host-name=NAME: the host the facts name, 1 to 64 printable characters.
bool notify_set_host_name(NotifySettings* settings, const std::string& value, std::string* error);
// --notify-mqtt=URL. Messages never repeat a password.
bool notify_set_mqtt(NotifySettings* settings, const std::string& value, std::string* error);
// Reads the password file at once (the door changes directory later).
bool notify_set_mqtt_password_file(NotifySettings* settings, const std::string& path,
                                   std::string* error);
// Checks that the notify options fit together; false with *error set.
bool notify_check(const NotifySettings& settings, std::string* error);

// Splits a command into words as a shell does (blanks separate; single
// quotes, double quotes and backslashes quote), without expanding anything.
bool notify_split_words(const std::string& text, std::vector<std::string>* words,
                        std::string* error);

// ---- the facts of an event, in their order

struct NotifyFact {
    // lower case: event, kind, outcome, node, host, caller, reason, bbs, time
    const char* name;
    std::string value;
    bool number;  // node
};
// The outcome is left out of a page that has only started.
std::vector<NotifyFact> notify_facts(const PcPageEvent& event, const std::string& time,
                                     const std::string& host);
// The host the facts name: --host-name, else the machine's name.
std::string notify_host(const NotifySettings& settings);
// The event as a line about it names it: "page of node 2", "page-end of node 2".
std::string notify_event_label(const std::vector<NotifyFact>& facts);
// Local time with its offset from UTC, e.g. 2026-12-22T08:15:00+01:00.
std::string notify_local_time(time_t when);

// The program's environment: the door's own without any YARROW_ names, and
// YARROW_EVENT, YARROW_KIND, ... with the texts byte for byte.
std::vector<std::string> notify_environment(const std::vector<NotifyFact>& facts,
                                            char* const* inherited);
// One JSON object with the facts under their lower-case names; the node is a
// number, text bytes above 127 are the PC's characters (CP437) in UTF-8.
std::string notify_json(const std::vector<NotifyFact>& facts);
// The syslog line: the event, then name=value pairs, texts quoted.
std::string notify_syslog_line(const std::vector<NotifyFact>& facts);

// ---- delivery

// Sends the event every configured way. stderr_free: standard error is
// neither the caller's line nor a screen being drawn, so that programs'
// output and the undelivered lines may go there.
void notify_send(const NotifySettings& settings, const PcPageEvent& event, bool stderr_free);

// Starts a process for a delivery, cut off from the door: its own session,
// standard input /dev/null, standard output and error the door's standard
// error when free, else /dev/null, no other descriptor. Returns as fork
// does; the door reaps it later without waiting.
int notify_fork(bool stderr_free);
// One line about a notification not delivered, in one write: on the delivery
// process's standard error when that is free, else to syslog (LOG_WARNING,
// ident yarrow, without the line's own "yarrow: ").
void notify_report(const char* line);
// In a delivery process, from a thread of its own: lets go of the door's
// standard error once the door has ended (a BBS reading that stream to its
// end waits for every holder), the lines after going to syslog; and ends
// the process with timeout_line reported when limit_s have passed.
void notify_watch_delivery(int limit_s, const std::string& timeout_line);
// Whether the syslog socket (/dev/log) takes messages; false with its path
// and the system's reason.
bool notify_syslog_reachable(std::string* reason);

// The MQTT message, sent from a process of its own; its process id (or -1).
// what: the event as its failure line names it (notify_event_label).
int notify_mqtt_send(const NotifySettings& settings, const std::string& topic,
                     const std::string& payload, const std::string& what, bool stderr_free);
