// The companion's modes and update steps that later work fills in. Each one fails plainly.

#include "companion/modes.h"

#include <cstdio>

namespace vtc {

namespace {

constexpr int kImportFailed = 2;
constexpr int kHelperFailed = 1;

} // namespace

int run_import_activity_mode(std::string_view) {
    std::fputs("Velodesk: activity import is not available in this build.\n", stderr);
    return kImportFailed;
}

int forward_coros_callback(std::string_view) {
    std::fputs("Velodesk: the COROS sign-in hand-off is not available in this build.\n", stderr);
    return kImportFailed;
}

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
