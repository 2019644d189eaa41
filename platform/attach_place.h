// Where a door's console socket lives, for the door and for yarrow-console.
#pragma once

#include <string>
#include <utility>
#include <vector>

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

// Every door socket in the folder, as (node, path), by node.
std::vector<std::pair<int, std::string>> attach_list_sockets(const std::string& dir);

// A connected descriptor to a door's socket (close-on-exec), or -1 with
// *error set.
int attach_connect(const std::string& path, std::string* error);
