// The door's serial path on real host lines, for bench/serial_lines.py:
//   serial_lines [machine options] output FILE   door_puts of FILE to the caller
//   serial_lines [machine options] show FILE     door_show_file of FILE (a host
//                                                path); the caller answers N at
//                                                the first more-prompt
//   serial_lines [machine options] idle          waits in door_get_key for one key
//   serial_lines [machine options] echo          echoes keys until Ctrl-D
// COM1 is opened as start-up opens it, at 38400 bit/s, 8N1, in a remote
// session with ANSI. CPU time used is printed on standard error at the end.
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "comm/com.h"
#include "door/door.h"
#include "door/door_clock.h"
#include "door/door_file.h"
#include "door/door_input.h"
#include "door/door_output.h"
#include "mtask/mt.h"
#include "platform/host/host_linux.h"
#include "platform/machine/power.h"
#include "platform/pc.h"
#include "screen/scr.h"

namespace {

void print_cpu() {
    rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    fprintf(stderr, "cpu_s %.6f\n",
            double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
    MachineConfig& config = pc_config();
    config.console = ConsoleChoice::None;
    std::string error;
    if (!machine_parse_options(&argc, argv, &config, &error)) {
        fprintf(stderr, "serial_lines: %s\n", error.c_str());
        return 2;
    }
    if (argc < 2) {
        fprintf(stderr,
                "usage: serial_lines [--com1=LINE] output FILE | show FILE | idle | echo\n");
        return 2;
    }
    auto host = linux_make_host(config, &error);
    if (!host) {
        fprintf(stderr, "serial_lines: %s\n", error.c_str());
        return 2;
    }
    pc_power_on(host.get());
    mt_detect();
    scr_init();
    door_clock_start();
    DoorSession.baud_rate = 38400;
    DoorSession.com_port = 1;
    com_open(1);
    com_configure(38400, 8, 0, 1);
    pc_atexit(com_close);
    pc_atexit(print_cpu);

    std::string mode = argv[1];
    if (mode == "output" && argc >= 3) {
        FILE* f = fopen(argv[2], "rb");
        if (!f) return 2;
        std::string text;
        // Read before the door's work, in one allocation.
        fseek(f, 0, SEEK_END);
        text.reserve(size_t(ftell(f)));
        rewind(f);
        char buffer[65536];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
        fclose(f);
        door_puts(text.c_str());
    } else if (mode == "show" && argc >= 3) {
        door_show_file(argv[2]);
    } else if (mode == "idle") {
        door_get_key();
    } else if (mode == "echo") {
        for (int k; (k = door_get_key()) != 4;) door_put_char(k);
    }
    pc_exit(0);
}
