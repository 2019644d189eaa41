// The MQTT notification through libmosquitto, from a process of its own:
// connected only while it sends, one message at QoS 1, the broker's
// acknowledgement awaited for a few seconds at most. The library (and the
// TLS libraries it pulls in) is opened in that process, never in the door:
// the caller's alarm does not wait for it.
#include <mosquitto.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/base/dynload.h"
#include "platform/sysop/notify_sink.h"

namespace {

// Laid out by hand: the formatter folds this list differently each run.
// clang-format off
#define MOSQUITTO_FUNCTIONS(F)        \
    F(mosquitto_lib_init)             \
    F(mosquitto_new)                  \
    F(mosquitto_username_pw_set)      \
    F(mosquitto_connect_callback_set) \
    F(mosquitto_publish_callback_set) \
    F(mosquitto_connect)              \
    F(mosquitto_loop)                 \
    F(mosquitto_publish)              \
    F(mosquitto_disconnect)           \
    F(mosquitto_strerror)             \
    F(mosquitto_connack_string)
// clang-format on

PC_DYNLOAD_LIBRARY(Mosquitto, "libmosquitto.so.1", MOSQUITTO_FUNCTIONS)

Mosquitto g_mosquitto;

// Seconds for the whole delivery, from loading the library to the broker's acknowledgement.
constexpr int kLimitS = 5;

// The state send() shares with the callbacks through the library's user pointer. The wait ends
// once done is set or failure is non-empty. The callbacks run inside mosquitto_loop on the same
// thread, so no lock is needed.
struct Sending {
    const std::string* topic = nullptr;
    const std::string* payload = nullptr;
    bool done = false;
    std::string failure;
};

void on_connect(mosquitto* m, void* data, int rc) {
    Sending* s = static_cast<Sending*>(data);
    if (rc != 0) {
        s->failure = g_mosquitto.mosquitto_connack_string(rc);
        return;
    }
    // Published from here because the broker has accepted the connection only by now. The 1 is the
    // QoS; false means the message is not retained for later subscribers.
    int r = g_mosquitto.mosquitto_publish(m, nullptr, s->topic->c_str(), int(s->payload->size()),
                                          s->payload->data(), 1, false);
    if (r != MOSQ_ERR_SUCCESS) s->failure = g_mosquitto.mosquitto_strerror(r);
}

// At QoS 1 the library calls this when the broker's acknowledgement arrives, not when the bytes
// leave.
void on_publish(mosquitto*, void* data, int) {
    static_cast<Sending*>(data)->done = true;
}

// MOSQ_ERR_ERRNO only says that the cause is in errno, so call this before anything can overwrite
// it.
std::string error_text(int rc) {
    return rc == MOSQ_ERR_ERRNO ? strerror(errno) : g_mosquitto.mosquitto_strerror(rc);
}

[[noreturn]] void send(const NotifySettings& n, const std::string& topic,
                       const std::string& payload, const std::string& what) {
    // The broker's name and port only: never the user's password.
    std::string prefix = "yarrow: --notify-mqtt " + n.mqtt_host + ":" +
                         std::to_string(n.mqtt_port) + ": " + what + " not sent: ";
    // Started before the library is loaded, so that slow loading, name lookup and connecting all
    // count against the limit. The calls below may block: the watching thread ends the process.
    notify_watch_delivery(kLimitS,
                          prefix + "no answer within " + std::to_string(kLimitS) + " seconds");
    std::string load_failure;
    if (!find_functions(&g_mosquitto, &load_failure)) {
        notify_report((prefix + load_failure).c_str());
        // _exit skips the exit handlers and unflushed stdio buffers inherited from the door.
        _exit(1);
    }

    g_mosquitto.mosquitto_lib_init();
    Sending s;
    s.topic = &topic;
    s.payload = &payload;
    // With a null id the library makes up a client id, which it allows only with a clean session
    // (true).
    mosquitto* m = g_mosquitto.mosquitto_new(nullptr, true, &s);
    if (!m) {
        notify_report((prefix + strerror(errno)).c_str());
        _exit(1);
    }
    // Whether a password was given, not whether it is empty: an empty one is passed as "", none as
    // null.
    bool has_password = n.mqtt_password_in_url || !n.mqtt_password_file.empty();
    if (!n.mqtt_user.empty())
        g_mosquitto.mosquitto_username_pw_set(m, n.mqtt_user.c_str(),
                                              has_password ? n.mqtt_password.c_str() : nullptr);
    g_mosquitto.mosquitto_connect_callback_set(m, on_connect);
    g_mosquitto.mosquitto_publish_callback_set(m, on_publish);
    // The keepalive of 10 seconds is longer than the process may live.
    int rc = g_mosquitto.mosquitto_connect(m, n.mqtt_host.c_str(), n.mqtt_port, kLimitS * 2);
    if (rc != MOSQ_ERR_SUCCESS) {
        notify_report((prefix + error_text(rc)).c_str());
        _exit(1);
    }
    while (!s.done && s.failure.empty()) {
        rc = g_mosquitto.mosquitto_loop(m, 1000, 1);
        if (rc != MOSQ_ERR_SUCCESS) {
            s.failure = error_text(rc);
            break;
        }
    }
    if (!s.failure.empty()) {
        notify_report((prefix + s.failure).c_str());
        _exit(1);
    }
    g_mosquitto.mosquitto_disconnect(m);
    // One more pass, of at most 100 ms, to get the disconnect out. Its result doesn't matter: the
    // message is already acknowledged.
    g_mosquitto.mosquitto_loop(m, 100, 1);
    _exit(0);
}

}  // namespace

int notify_mqtt_send(const NotifySettings& settings, const std::string& topic,
                     const std::string& payload, const std::string& what, bool stderr_free) {
    pid_t pid = notify_fork(stderr_free);
    // send() never returns, so only the door reaches the return below.
    if (pid == 0) send(settings, topic, payload, what);
    return pid;
}

namespace {

class MqttSink : public NotifySink {
public:
    explicit MqttSink(const NotifySettings& settings) : settings_(settings) {}
    void send(const NotifyEvent& e) override {
        // With the topic bbs/page, node 2 publishes to bbs/page/node/2.
        std::string topic = settings_.mqtt_topic + "/node/" + std::to_string(e.page.node);
        std::string what = notify_event_label(e.facts);
        int pid = notify_mqtt_send(settings_, topic, notify_json(e.facts), what, e.stderr_free);
        notify_keep_child(pid, "yarrow: --notify-mqtt: " + what + " not sent: ", e.stderr_free);
    }

private:
    // Not a copy: the settings must outlive the sink, as they do in notify_send, which drops its
    // sinks before returning.
    const NotifySettings& settings_;
};

}  // namespace

void notify_mqtt_sinks(const NotifySettings& settings, NotifySinks* sinks) {
    if (settings.mqtt) sinks->push_back(std::make_unique<MqttSink>(settings));
}
