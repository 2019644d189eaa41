// INCOMPLETE: the terminal console is not fitted yet; the door runs headless.
#include "platform/console.h"

std::unique_ptr<PcConsole> pc_make_terminal_console() { return nullptr; }
