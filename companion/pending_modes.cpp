// The companion's modes that later work fills in. Each one fails plainly.

#include "companion/modes.h"

#include <cstdio>

namespace vtc {

namespace {

constexpr int kImportFailed = 2;

} // namespace

int run_import_activity_mode(std::string_view) {
    std::fputs("Velodesk: activity import is not available in this build.\n", stderr);
    return kImportFailed;
}

int forward_coros_callback(std::string_view) {
    std::fputs("Velodesk: the COROS sign-in hand-off is not available in this build.\n", stderr);
    return kImportFailed;
}

} // namespace vtc
