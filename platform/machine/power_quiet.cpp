// A machine for the programs beside the door that use only its DOS files
// (yarrow-console's presence, yarrow-mkbbs): on the Linux host, with no
// screen, speaker, lines or console socket.
#include <memory>

#include "platform/linux/linux_host.h"
#include "platform/machine/power.h"

bool pc_power_on_quiet(std::string* error) {
    MachineConfig& config = pc_config();
    config.console = ConsoleChoice::None;
    config.speaker = SpeakerChoice::None;
    config.attach = false;
    static std::unique_ptr<PcHost> host;
    host = linux_make_host(config, error);
    if (!host) return false;
    pc_power_on(host.get());
    return true;
}
