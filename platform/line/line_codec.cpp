// The two codecs: bytes as they are, and telnet through libtelnet, which is
// opened at the first telnet line: most sessions have none.
#include "platform/line/line_codec.h"

#include <libtelnet.h>

#include <cstring>

#include "platform/base/dynload.h"

namespace {

// Laid out by hand: the formatter folds this list differently each run.
// clang-format off
#define TELNET_FUNCTIONS(F) \
    F(telnet_init)          \
    F(telnet_free)          \
    F(telnet_negotiate)     \
    F(telnet_send)          \
    F(telnet_recv)
// clang-format on

PC_DYNLOAD_LIBRARY(Telnet, "libtelnet.so.2", TELNET_FUNCTIONS)

// Set at the first load and kept: the library is never closed.
Telnet g_telnet;
bool g_telnet_ready = false;

class IdentityCodec : public LineCodec {
public:
    void encode(const uint8_t* data, size_t size, std::string* wire) override {
        wire->append(reinterpret_cast<const char*>(data), size);
    }
    void decode(const uint8_t* bytes, size_t size, std::string* data, std::string*) override {
        data->append(reinterpret_cast<const char*>(bytes), size);
    }
    bool passes_through() const override { return true; }
};

class TelnetCodec : public LineCodec {
public:
    // Without the library (which opening a line checks first) it drops
    // everything.
    TelnetCodec() {
        std::string error;
        if (g_telnet_ready || line_telnet_loaded(&error))
            telnet_ = g_telnet.telnet_init(kOptions, on_event, 0, this);
    }
    ~TelnetCodec() override {
        if (telnet_) g_telnet.telnet_free(telnet_);
    }
    TelnetCodec(const TelnetCodec&) = delete;
    TelnetCodec& operator=(const TelnetCodec&) = delete;

    void start(std::string* wire) override {
        if (!telnet_) return;
        wire_ = wire;
        g_telnet.telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
        g_telnet.telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
        g_telnet.telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_SGA);
        g_telnet.telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
        g_telnet.telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
        wire_ = nullptr;
    }

    void encode(const uint8_t* bytes, size_t size, std::string* wire) override {
        if (!telnet_) return;
        wire_ = wire;
        const char* data = reinterpret_cast<const char*>(bytes);
        if (binary_out_) {
            g_telnet.telnet_send(telnet_, data, size);
        } else {
            size_t start = 0;
            while (const void* cr = memchr(data + start, '\r', size - start)) {
                size_t end = size_t(static_cast<const char*>(cr) - data) + 1;
                g_telnet.telnet_send(telnet_, data + start, end - start);
                g_telnet.telnet_send(telnet_, "", 1);
                start = end;
            }
            if (start < size) g_telnet.telnet_send(telnet_, data + start, size - start);
        }
        wire_ = nullptr;
    }

    void decode(const uint8_t* bytes, size_t size, std::string* data, std::string* wire) override {
        if (!telnet_) return;
        data_ = data;
        wire_ = wire;
        g_telnet.telnet_recv(telnet_, reinterpret_cast<const char*>(bytes), size);
        data_ = wire_ = nullptr;
    }

    bool binary_out() const override { return binary_out_; }

private:
    static constexpr telnet_telopt_t kOptions[] = {
        {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
        {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
        {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
        {-1, 0, 0},
    };

    static void on_event(telnet_t*, telnet_event_t* ev, void* user) {
        auto* self = static_cast<TelnetCodec*>(user);
        switch (ev->type) {
            case TELNET_EV_DATA:
                if (self->data_ && !self->inflating_)
                    self->take_data(ev->data.buffer, ev->data.size);
                break;
            case TELNET_EV_COMPRESS:
                // libtelnet inflates what follows a client's compression
                // marker, though compression was never agreed: none of it
                // is the caller's typing.
                self->inflating_ = ev->compress.state != 0;
                break;
            case TELNET_EV_SEND:
                // Nor are the commands in it: what libtelnet would answer
                // them with while it reads (decode sets data_) goes nowhere.
                if (self->data_ && self->inflating_) break;
                if (self->wire_) self->wire_->append(ev->data.buffer, ev->data.size);
                break;
            case TELNET_EV_DO:
                if (ev->neg.telopt == TELNET_TELOPT_BINARY) self->binary_out_ = true;
                break;
            case TELNET_EV_DONT:
                if (ev->neg.telopt == TELNET_TELOPT_BINARY) self->binary_out_ = false;
                break;
            default:
                break;  // other commands, warnings and errors: dropped
        }
    }

    // Runs up to each CR go in whole; an LF or NUL right after a CR, in this
    // piece or at the start of the next, is dropped.
    void take_data(const char* data, size_t size) {
        size_t i = 0;
        if (after_cr_ && size > 0 && (data[0] == '\n' || data[0] == '\0')) i = 1;
        after_cr_ = false;
        while (i < size) {
            const void* cr = memchr(data + i, '\r', size - i);
            size_t end = cr ? size_t(static_cast<const char*>(cr) - data) + 1 : size;
            data_->append(data + i, end - i);
            i = end;
            if (!cr) break;
            if (i == size)
                after_cr_ = true;
            else if (data[i] == '\n' || data[i] == '\0')
                ++i;
        }
    }

    telnet_t* telnet_ = nullptr;
    std::string* data_ = nullptr;  // where the current call's results go
    std::string* wire_ = nullptr;
    bool binary_out_ = false;
    bool after_cr_ = false;
    bool inflating_ = false;
};

}  // namespace

std::unique_ptr<LineCodec> line_make_identity_codec() {
    return std::make_unique<IdentityCodec>();
}

bool line_telnet_loaded(std::string* error) {
    bool loaded = find_functions(&g_telnet, error);
    if (loaded) g_telnet_ready = true;
    return loaded;
}

std::unique_ptr<LineCodec> line_make_telnet_codec() {
    return std::make_unique<TelnetCodec>();
}
