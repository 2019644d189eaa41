// The syslog notification: one line at LOG_NOTICE as yarrow, the facts as
// name=value pairs.
#include <syslog.h>

#include "platform/sysop/notify_sink.h"

namespace {

class SyslogSink : public NotifySink {
public:
    void send(const NotifyEvent& e) override {
        openlog("yarrow", LOG_PID, LOG_USER);
        syslog(LOG_NOTICE, "%s", notify_syslog_line(e.facts).c_str());
        closelog();
    }
};

}  // namespace

void notify_syslog_sinks(const NotifySettings& settings, NotifySinks* sinks) {
    if (settings.syslog) sinks->push_back(std::make_unique<SyslogSink>());
}
