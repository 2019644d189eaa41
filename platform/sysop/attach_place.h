// Where a door's console socket lives, for the door and for yarrow-console.
#pragma once

#include <sys/types.h>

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

// Whether a console connecting as peer_uid may see and answer the caller of
// a door that runs as door_uid: only the door's own user, or root.
bool attach_peer_allowed(uid_t peer_uid, uid_t door_uid);
