// The yarrow executable: the machine's own options first, then the door.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/page.h"
#include "platform/host_linux.h"
#include "platform/pc.h"

int main(int argc, char** argv) {
    MachineConfig& config = pc_config();
    std::string error;
    if (!machine_parse_options(&argc, argv, &config, &error)) {
        fprintf(stderr, "yarrow: %s\n", error.c_str());
        return 2;
    }
    std::unique_ptr<PcHost> host = linux_make_host(config, &error);
    if (!host) {
        fprintf(stderr, "yarrow: %s\n", error.c_str());
        return 2;
    }
    // A nonstandard IRQ on the door's command line says where the serial
    // card is jumpered: the machine's UARTs are wired to that line.
    if (argc >= 3) {
        long irq = strtol(argv[2], nullptr, 10);
        if (irq >= 1 && irq <= 15)
            for (int& line : config.com_irq) line = int(irq);
    }
    pc_power_on(host.get());
    page_main(argc, argv);
    pc_exit(0);
}
