// The ways a page notification leaves the door. Each is a sink of its own
// file (a program, syslog, an MQTT broker); the options' table turns the
// settings into the sinks an event goes to, so a new way out is one new
// file and one row.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/sysop/notify.h"

struct NotifyEvent {
    const PcPageEvent& page;
    const std::vector<NotifyFact>& facts;
    // Standard error is free for the delivery's own lines (see notify_send).
    bool stderr_free;
};

class NotifySink {
public:
    virtual ~NotifySink() = default;
    // Sends the event and returns at once: what may wait runs in a process
    // of its own, which the door reaps later.
    virtual void send(const NotifyEvent& event) = 0;
};

using NotifySinks = std::vector<std::unique_ptr<NotifySink>>;

// The sinks each way's settings ask for, appended in the options' order.
void notify_program_sinks(const NotifySettings& settings, NotifySinks* sinks);
void notify_syslog_sinks(const NotifySettings& settings, NotifySinks* sinks);
void notify_mqtt_sinks(const NotifySettings& settings, NotifySinks* sinks);

// A delivery process the door started: kept to be reaped later; one that
// could not be started is one line (with the prefix) when stderr is free.
void notify_keep_child(int pid, const std::string& prefix, bool stderr_free);
