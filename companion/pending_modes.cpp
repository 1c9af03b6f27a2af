// The companion's modes and update steps that later work fills in. Each one fails plainly.

#include "companion/modes.h"

#include <cstdio>

namespace vtc {

namespace {

constexpr int kHelperFailed = 1;

} // namespace

int run_update_helper(std::span<const std::string> args) {
    if (args.size() < 2 || args[1] != "--vtc-apply-update") {
        return -1;
    }
    std::fputs("Velodesk: the update helper is not available in this build.\n", stderr);
    return kHelperFailed;
}

bool is_resolve_running() {
    // Without a process check the answer is the careful one.
    return true;
}

bool launch_update_helper(const std::shared_ptr<WindowsPreparedUpdate>&) {
    return false;
}

} // namespace vtc
