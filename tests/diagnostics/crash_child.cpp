// A companion that crashes on purpose, for the crash handler's test. Arguments: the way to crash
// ("write", "write-on-thread", "overflow", "abort", "bus", "ill", "fpe"), then "opted-out" when
// the user has opted out (the handler is then never armed, and the child crashes after the
// diagnostics worker's first pass), "no-dsn" for a build without a DSN, "no-project" for a DSN
// without a project (no DSN either) or "dsn-slash" for a DSN ending in "/". The per-user folder
// comes from APPDATA.

#include "diagnostics/crash_handler.h"
#include "diagnostics/diagnostics.h"
#include "diagnostics/runtime.h"
#include "diagnostics/sentry/sentry.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <sys/resource.h>
#include <thread>

namespace {

void write_to_unmapped_page() {
    void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile int*>(page) = 1;
}

// Deeper until the stack runs out; the limit only keeps the compiler from calling it endless.
__attribute__((noinline)) int recurse(int depth, int limit) {
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    if (depth == limit) {
        return frame[0];
    }
    return recurse(depth + 1, limit) + frame[0];
}

bool wait_for(bool (*ready)()) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return 64;
    }
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);

    const std::string condition = argc > 2 ? argv[2] : "";
    // A DSN as the product's build has one; this child never sends (its start finds nothing
    // stored).
    const std::string dsn = "https://0123456789abcdef0123456789abcdef@ingest.example.invalid/";
    if (condition == "no-project") {
        vtc::internal::diagnostics_settings().dsn = dsn;
    } else if (condition == "dsn-slash") {
        vtc::internal::diagnostics_settings().dsn = dsn + "42/";
    } else if (condition != "no-dsn") {
        vtc::internal::diagnostics_settings().dsn = dsn + "42";
    }
    vtc::use_companion_crash_handler();
    vtc::diagnostics_start(0, 0, 0);
    // Without consent or a usable DSN the library never starts: the worker's first pass is all
    // there is to wait for.
    const bool armed = condition.empty() || condition == "dsn-slash";
    const bool ready =
        armed ? wait_for([] { return sentry_user_consent_get() == 1; })
              : wait_for([] { return vtc::internal::diagnostics_runtime().worker_passes > 0; });
    if (!ready) {
        return 65;
    }

    const std::string how = argv[1];
    if (how == "write") {
        write_to_unmapped_page();
    } else if (how == "write-on-thread") {
        std::thread(write_to_unmapped_page).join();
    } else if (how == "overflow") {
        std::printf("%d\n", recurse(0, 1 << 30));
    } else if (how == "abort") {
        std::abort();
    } else if (how == "bus") {
        std::raise(SIGBUS);
    } else if (how == "ill") {
        std::raise(SIGILL);
    } else if (how == "fpe") {
        std::raise(SIGFPE);
    }
    return 66; // still alive: the crash did not happen
}
