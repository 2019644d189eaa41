// The door's serial path on real host lines, for bench/serial_lines.py:
//   serial_lines stream NAME BYTES               writes that many bytes of one of
//                                                bench/streams.h's streams on
//                                                standard output (no machine)
//   serial_lines [machine options] output FILE   door_write of FILE to the caller
//   serial_lines [machine options] show FILE     door_show_file of FILE (a host
//                                                path); the caller answers N at
//                                                the first more-prompt
//   serial_lines [machine options] idle          waits in door_get_key for one key
//   serial_lines [machine options] echo          echoes keys until Ctrl-D
// COM1 is opened as start-up opens it, at 38400 bit/s, 8N1, in a remote
// session with ANSI. CPU time used is printed on standard error at the end.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/streams.h"
#include "comm/com.h"
#include "door/door.h"
#include "door/door_clock.h"
#include "door/door_file.h"
#include "door/door_input.h"
#include "door/door_output.h"
#include "mtask/mt.h"
#include "platform/linux/linux_host.h"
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
    if (argc == 4 && !strcmp(argv[1], "stream")) {
        std::string s = bench_streams::make(argv[2], strtoull(argv[3], nullptr, 10));
        if (s.empty()) {
            fprintf(stderr, "serial_lines: no stream \"%s\" (text, art or cup)\n", argv[2]);
            return 2;
        }
        return fwrite(s.data(), 1, s.size(), stdout) != s.size() ? 2 : 0;
    }
    MachineConfig& config = pc_config();
    config.console = ConsoleChoice::None;
    std::string error;
    if (!machine_parse_options(&argc, argv, &config, &error)) {
        fprintf(stderr, "serial_lines: %s\n", error.c_str());
        return 2;
    }
    if (argc < 2) {
        fprintf(stderr,
                "usage: serial_lines [--com1=LINE] output FILE | show FILE | idle | echo\n"
                "       serial_lines stream text|art|cup BYTES\n");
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
    ComSession.baud_rate = 38400;
    DoorSession.com_port = 1;
    com_open(1);
    com_configure(38400, 8, 0, 1);
    pc_atexit(com_close);
    pc_atexit(print_cpu);

    std::string mode = argv[1];
    if (mode == "output" && argc >= 3) {
        // The file's pages, as a door's own buffer of it would be.
        int fd = open(argv[2], O_RDONLY);
        struct stat st;
        if (fd < 0 || fstat(fd, &st) != 0) return 2;
        size_t size = size_t(st.st_size);
        void* text = size ? mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : nullptr;
        if (text == MAP_FAILED) return 2;
        door_write(static_cast<const char*>(text), size);
    } else if (mode == "show" && argc >= 3) {
        door_show_file(argv[2]);
    } else if (mode == "idle") {
        door_get_key();
    } else if (mode == "echo") {
        for (int k; (k = door_get_key()) != 4;) door_put_char(k);
    }
    pc_exit(0);
}
