/*
 * Implements same-user local sockets by addressing each one as /proc/self/fd/<folder>/<name>, so
 * bind and connect resolve inside a folder already opened and checked. open_private_runtime_folder
 * yields that descriptor, and listen, connect and remove then take it with a single entry name.
 * Sockets are non-blocking and close-on-exec. The send, receive, accept and wait helpers retry
 * after EINTR and report EWOULDBLOCK as EAGAIN.
 */
#include "platform/process/local_socket.h"

#include "platform/files/pinned_files.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace vtc::platform {

namespace {

// Length of the queue of pending connections passed to listen.
constexpr int kBacklog = 8;

// Rejects "", "." and "..", and any name holding '/' or NUL (the view has length 2 to include it),
// so a name is always one entry directly in the folder.
bool is_single_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

// The socket's address through the open folder: the kernel resolves the descriptor's own
// folder, whatever happens to the folder's path meanwhile, and the address stays short.
int address_in(int folder, const std::string& name, sockaddr_un& address, socklen_t& length) {
    if (!is_single_name(name)) {
        return EINVAL;
    }
    // Example: folder 7 and name "s" give "/proc/self/fd/7/s".
    const std::string path = "/proc/self/fd/" + std::to_string(folder) + "/" + name;
    // The terminating NUL needs room as well, hence >=.
    if (path.size() >= sizeof address.sun_path) {
        return ENAMETOOLONG;
    }
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // The length counts the terminating NUL.
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return 0;
}

int new_socket(UniqueFd& out) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return errno;
    }
    out.reset(fd);
    return 0;
}

} // namespace

int open_private_runtime_folder(const EnvironmentLookup& lookup, std::string_view name, bool create,
                                UniqueFd& out) noexcept {
    try {
        const char* base = lookup("XDG_RUNTIME_DIR");
        if (base == nullptr || base[0] != '/' || !is_single_name(name)) {
            return ENOENT;
        }
        UniqueFd runtime;
        if (const int error = open_user_base_folder(base, false, runtime); error != 0) {
            return error;
        }
        const std::string entry(name);
        // EEXIST is accepted, because the existing entry is checked below.
        if (create && ::mkdirat(runtime.get(), entry.c_str(), 0700) != 0 && errno != EEXIST) {
            return errno;
        }
        // O_NOFOLLOW makes a link at the entry fail instead of being followed.
        UniqueFd folder(::openat(runtime.get(), entry.c_str(),
                                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!folder) {
            return errno;
        }
        struct stat info {};
        if (::fstat(folder.get(), &info) != 0) {
            return errno;
        }
        if (!S_ISDIR(info.st_mode)) {
            return ENOTDIR;
        }
        // Compared with the effective user, the same user peer_is_same_user checks against.
        if (info.st_uid != ::geteuid()) {
            return EPERM;
        }
        // Removes group and other bits, for example 0755 becomes 0700.
        if ((info.st_mode & 077) != 0 && ::fchmod(folder.get(), 0700) != 0) {
            return errno;
        }
        out = std::move(folder);
        return 0;
    } catch (...) {
        // Allocation failures come out as ENOMEM instead of an exception.
        return ENOMEM;
    }
}

int listen_in_folder(int folder, const std::string& name, UniqueFd& out) noexcept {
    try {
        sockaddr_un address{};
        socklen_t length = 0;
        if (const int error = address_in(folder, name, address, length); error != 0) {
            return error;
        }
        struct stat existing {};
        // A stale socket would make bind fail, so it is removed; any other kind of entry is left
        // in place and refused.
        if (::fstatat(folder, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
            if (!S_ISSOCK(existing.st_mode)) {
                return EEXIST;
            }
            // ENOENT is tolerated when another process removed it first.
            if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) {
                return errno;
            }
        }
        UniqueFd socket;
        if (const int error = new_socket(socket); error != 0) {
            return error;
        }
        // bind creates the socket entry inside the folder through the /proc path.
        if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
            ::listen(socket.get(), kBacklog) != 0) {
            return errno;
        }
        out = std::move(socket);
        return 0;
    } catch (...) {
        return ENOMEM;
    }
}

int remove_socket_in_folder(int folder, const std::string& name) noexcept {
    if (!is_single_name(name)) {
        return EINVAL;
    }
    struct stat existing {};
    if (::fstatat(folder, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? 0 : errno;
    }
    if (!S_ISSOCK(existing.st_mode)) {
        return EEXIST;
    }
    // A concurrent removal counts as success.
    return ::unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT ? 0 : errno;
}

int connect_in_folder(int folder, const std::string& name, UniqueFd& out) noexcept {
    try {
        sockaddr_un address{};
        socklen_t length = 0;
        if (const int error = address_in(folder, name, address, length); error != 0) {
            return error;
        }
        UniqueFd socket;
        if (const int error = new_socket(socket); error != 0) {
            return error;
        }
        // Only interrupted attempts are retried; every other error is returned as is.
        while (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) {
            if (errno != EINTR) {
                return errno;
            }
        }
        out = std::move(socket);
        return 0;
    } catch (...) {
        return ENOMEM;
    }
}

int accept_connection(int listener, UniqueFd& out) noexcept {
    for (;;) {
        // Accepted sockets are non-blocking and close-on-exec, like the listener.
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            out.reset(fd);
            return 0;
        }
        if (errno != EINTR) {
            return errno == EWOULDBLOCK ? EAGAIN : errno;
        }
    }
}

int peer_is_same_user(int socket, bool& same) noexcept {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    // SO_PEERCRED gives the credentials the kernel recorded for the other end.
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
        return errno;
    }
    // A short answer is refused rather than read as partial credentials.
    if (length != sizeof credentials) {
        return EPROTO;
    }
    same = credentials.uid == ::geteuid();
    return 0;
}

int send_some(int socket, const void* data, std::size_t size, std::size_t& done) noexcept {
    done = 0;
    for (;;) {
        // May move fewer bytes than asked; MSG_NOSIGNAL turns a closed peer into EPIPE instead of
        // SIGPIPE.
        const ssize_t sent = ::send(socket, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0) {
            done = static_cast<std::size_t>(sent);
            return 0;
        }
        if (errno != EINTR) {
            return errno == EWOULDBLOCK ? EAGAIN : errno;
        }
    }
}

int receive_some(int socket, void* data, std::size_t size, std::size_t& done) noexcept {
    done = 0;
    for (;;) {
        // 0 bytes with result 0 means the peer closed, when size is not 0.
        const ssize_t got = ::recv(socket, data, size, MSG_DONTWAIT);
        if (got >= 0) {
            done = static_cast<std::size_t>(got);
            return 0;
        }
        if (errno != EINTR) {
            return errno == EWOULDBLOCK ? EAGAIN : errno;
        }
    }
}

int wait_socket(int socket, bool for_reading, int timeout_ms) noexcept {
    using Clock = std::chrono::steady_clock;
    // The deadline is fixed once, so interrupted polls continue with only the time left; a
    // negative timeout answers ETIMEDOUT at once.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left < 0) {
            return ETIMEDOUT;
        }
        pollfd wanted{socket, static_cast<short>(for_reading ? POLLIN : POLLOUT), 0};
        const int ready = ::poll(&wanted, 1, static_cast<int>(left));
        // POLLHUP and POLLERR are reported even when not asked for, so they also make the socket
        // ready.
        if (ready > 0) {
            return 0;
        }
        if (ready == 0) {
            return ETIMEDOUT;
        }
        if (errno != EINTR) {
            return errno;
        }
    }
}

} // namespace vtc::platform
