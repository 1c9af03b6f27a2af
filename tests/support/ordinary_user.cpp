/*
 * Runs test steps without the superuser's rights. run_as_ordinary_user forks; the child drops to
 * nobody's ids when it is root, runs the step and exits with its result. give_to_ordinary_user
 * hands files to that same account.
 */
#include "tests/support/ordinary_user.h"

#include <grp.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace vtc::test {
namespace {

constexpr uid_t kNobodyId = 65534;

} // namespace

void give_to_ordinary_user(const std::filesystem::path& path) {
    if (::geteuid() == 0 && ::chown(path.c_str(), kNobodyId, kNobodyId) != 0) {
        throw std::runtime_error("cannot give " + path.string() + " to nobody");
    }
}

int run_as_ordinary_user(const std::function<int()>& step) {
    const pid_t pid = ::fork();
    if (pid < 0) {
        return -1;
    }
    if (pid == 0) {
        // Groups go first and gid before uid, because an ordinary uid could no longer change them.
        // If setuid(0) succeeds, the ids were not dropped for good.
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(kNobodyId) != 0 ||
                                 ::setuid(kNobodyId) != 0 || ::setuid(0) == 0)) {
            ::_exit(255);
        }
        // 255 also covers a thrown exception, and the parent maps 255 to -1.
        int result = 255;
        try {
            result = step();
        } catch (...) {
        }
        // _exit: the child must not run the parent's exit handlers (the test framework's).
        ::_exit(result >= 0 && result < 255 ? result : 255);
    }
    int status = 0;
    // Retries until the child is reaped.
    while (::waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) != 255 ? WEXITSTATUS(status) : -1;
}

} // namespace vtc::test
