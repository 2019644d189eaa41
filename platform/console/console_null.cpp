/*
 * A console that drops every frame it is given and never yields a key.
 */
#include "platform/console/console.h"

namespace {

class NullConsole : public PcConsole {
public:
    void present(const uint8_t*, int, int, bool) override {}
    // *key stays unwritten when the result is false.
    bool key_poll(uint16_t*) override { return false; }
    // -1 stands for no descriptor to wait on.
    int poll_fd() override { return -1; }
    bool active() override { return false; }
    void suspend() override {}
    void resume() override {}
    void restore() override {}
};

}  // namespace

std::unique_ptr<PcConsole> pc_make_null_console() {
    return std::make_unique<NullConsole>();
}
