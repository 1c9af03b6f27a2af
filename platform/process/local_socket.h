#pragma once

// Local stream sockets between two processes of one user, named inside a private folder of the
// user's runtime folder ($XDG_RUNTIME_DIR). The folder is opened once and every socket is
// reached through that open folder, so nothing can be swapped in by name; each end asks the
// kernel which user runs the other end. Every call answers 0 or an errno value and never
// throws. Sockets are non-blocking and not inherited by child processes.

#include "platform/files/file.h"
#include "platform/system/app_data.h"

#include <string>
#include <string_view>
#include <sys/types.h>

namespace vtc::platform {

// $XDG_RUNTIME_DIR/<name> as an open folder: made (0700) when missing and `create` is set;
// refused when XDG_RUNTIME_DIR is not an absolute path (ENOENT) or not a base folder of the
// user's (platform::open_user_base_folder), when the entry is a link or not a folder, or when
// another user owns it (EPERM). A folder of ours that others may enter is closed to them.
int open_private_runtime_folder(const EnvironmentLookup& lookup, std::string_view name, bool create,
                                UniqueFd& out) noexcept;

// Listens at `name` inside the folder; an old socket of that name is removed first (anything
// else of that name is refused with EEXIST).
int listen_in_folder(int folder, const std::string& name, UniqueFd& out) noexcept;
// Removes the socket `name` from the folder; a missing one is not an error.
int remove_socket_in_folder(int folder, const std::string& name) noexcept;
// Connects to the socket `name` inside the folder. ENOENT when nothing of that name is there,
// ECONNREFUSED when nobody listens.
int connect_in_folder(int folder, const std::string& name, UniqueFd& out) noexcept;
// Takes one waiting connection; EAGAIN when none waits.
int accept_connection(int listener, UniqueFd& out) noexcept;
// Whether the process at the other end runs as this process's effective user.
int peer_is_same_user(int socket, bool& same) noexcept;

// Non-blocking send without SIGPIPE, and receive; `done` is the number of bytes moved.
int send_some(int socket, const void* data, std::size_t size, std::size_t& done) noexcept;
int receive_some(int socket, void* data, std::size_t size, std::size_t& done) noexcept;
// Waits until the socket can be read (`for_reading`) or written, or `timeout_ms` has passed
// (ETIMEDOUT). A hang-up counts as ready.
int wait_socket(int socket, bool for_reading, int timeout_ms) noexcept;

} // namespace vtc::platform
