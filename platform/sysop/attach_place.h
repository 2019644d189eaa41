// Where a door's console socket lives, for the door and for yarrow-console.
#pragma once

#include <string>

// $XDG_RUNTIME_DIR/yarrow, else yarrow-UID in the system's temporary
// directory ($TMPDIR, else /tmp).
std::string attach_default_dir();

// Makes the folder (mode 0700) when it is missing, and checks that it is a
// folder of this user's own, closing it to others when it is not yet.
// False with *error set otherwise.
bool attach_prepare_dir(const std::string& dir, std::string* error);

// dir/nodeN.sock
std::string attach_socket_path(const std::string& dir, int node);

// The node of a socket's file name (nodeN.sock or nodeN-PID.sock), or -1.
int attach_node_of_name(const char* name);
