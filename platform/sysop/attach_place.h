// Where a door's console socket lives, for the door and for yarrow-console.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

// What the default console folder is chosen from.
struct AttachPlaceEnv {
    const char* runtime_dir;  // $XDG_RUNTIME_DIR, or null
    const char* home;         // the user's home, or null
    const char* tmpdir;       // $TMPDIR, or null for /tmp
    uid_t uid;                // the user the doors run as
};

// The default console folder: runtime_dir/yarrow; else HOME/.cache/yarrow/run,
// a folder no other user can have made first, when the home is there, is a
// folder of the user's own that no other user can write in (and so are its
// .cache and .cache/yarrow, where they are) and a socket's name in it fits;
// else yarrow-UID in the temporary directory, which anyone can make first.
// *note (when not null) says why a home that is there was passed over, or
// is emptied.
std::string attach_choose_dir(const AttachPlaceEnv& env, std::string* note);

// The above for this process: $XDG_RUNTIME_DIR, $HOME (else the user's home
// in the user database), $TMPDIR and the effective user.
std::string attach_default_dir(std::string* note = nullptr);

// Every folder a door of this user may have chosen by default, whatever its
// environment was (a service has no $XDG_RUNTIME_DIR, a login has): the one
// above first, then the one without $XDG_RUNTIME_DIR, then the
// temporary-directory forms (older doors used them), each once.
std::vector<std::string> attach_default_dirs();

// The folder as it stands is a folder (not a link) of this user's own,
// with its mode in *mode when that is not null; false with *error set.
bool attach_own_dir(const std::string& dir, std::string* error, mode_t* mode = nullptr);

// Makes the folder (mode 0700) when it is missing, with its .cache and
// .cache/yarrow when it is the one below the home, and checks that it is a
// folder of this user's own, closing it to others when it is not yet.
// False with *error set otherwise.
bool attach_prepare_dir(const std::string& dir, std::string* error);

// The folder attach_prepare_dir makes dir in: its parent, or the home for
// the folder below the home.
std::string attach_made_in(const std::string& dir);

// dir/nodeN.sock
std::string attach_socket_path(const std::string& dir, int node);

// The node of a socket's file name (nodeN.sock or nodeN-PID.sock), or -1.
int attach_node_of_name(const char* name);

// Whether a console connecting as peer_uid may see and answer the caller of
// a door that runs as door_uid: only the door's own user, or root.
bool attach_peer_allowed(uid_t peer_uid, uid_t door_uid);

// Every door socket's name in the folder with its node, by node, each
// node's nodeN.sock before its nodeN-PID.sock names.
std::vector<std::pair<int, std::string>> attach_list_sockets(const std::string& dir);

enum AttachProbe {
    ATTACH_PROBE_LIVE,   // a door listens on it
    ATTACH_PROBE_STALE,  // a socket nobody listens on: a dead door's
    ATTACH_PROBE_OTHER,  // not a socket, or not one to be touched (another user's)
};
// What is at the path.
AttachProbe attach_probe(const std::string& path);

// A connected descriptor to a door's socket (close-on-exec), or -1 with
// *error set.
int attach_connect(const std::string& path, std::string* error);
