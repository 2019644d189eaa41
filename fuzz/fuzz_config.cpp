// The door configuration file on garbage, in both of its readings: the kit's
// (lines 1-5, the BBS type choosing a drop-file reader, which then finds no
// drop file or reads whatever the second line names) and the page door's
// (lines 2 and 6 in pieces of 33 characters, made into "cd " commands). The
// first byte chooses whether the command line asks for a local logon.
#include <unistd.h>

#include "app/page.h"
#include "fuzz/sim_pc.h"

namespace {

std::string& start_dir() {
    static std::string dir = std::filesystem::current_path();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    start_dir();
    fuzz_sim_setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    bool local = data[0] & 1;
    fuzz_sim_start();
    fuzz_file("C:\\DOOR.CFG", data + 1, size - 1);
    static char prog[] = "yarrow", cfg[32], logon[8];
    strcpy(cfg, "C:\\door.cfg");
    strcpy(logon, "local");
    char* argv[] = {prog, cfg, logon, nullptr};
    door_keep_arguments(local ? 3 : 2, argv);
    fuzz_run(door_read_config);
    fuzz_check_session();

    page_reset();
    strcpy(PageState.config_path, "C:\\DOOR.CFG");
    fuzz_run(page_read_directories);
    // Each command ends inside its own buffer.
    if (strnlen(PageState.node_dir_cmd, sizeof PageState.node_dir_cmd) ==
            sizeof PageState.node_dir_cmd ||
        strnlen(PageState.door_dir_cmd, sizeof PageState.door_dir_cmd) ==
            sizeof PageState.door_dir_cmd)
        abort();
    if (strncmp(PageState.node_dir_cmd, "cd ", 3) != 0) abort();
    // The node directory was entered: the next input starts where this one did.
    if (chdir(start_dir().c_str()) != 0) abort();
    return 0;
}
