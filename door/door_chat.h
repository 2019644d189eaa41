// Chat between the sysop and the caller.
#pragma once

void door_chat();
