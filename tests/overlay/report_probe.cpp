// The Velotrace effects as they ship, plus a record of the diagnostics reports they file, which
// the tests take through vtc_probe_take_reports.

#include <cstddef>
#include <mutex>
#include <vector>

#include "diagnostics/runtime.h"

namespace {

std::mutex& reports_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::vector<vtc::DiagnosticReport>& reports() {
    static std::vector<vtc::DiagnosticReport> list;
    return list;
}

void record(const vtc::DiagnosticReport& report) noexcept {
    try {
        std::lock_guard lock(reports_mutex());
        reports().push_back(report);
    } catch (...) {
    }
}

const bool installed = [] {
    vtc::internal::set_diagnostics_report_observer(&record);
    return true;
}();

} // namespace

// Moves up to `capacity` of the reports filed so far (oldest first) into `out` and forgets all
// of them; answers how many there were.
extern "C" __attribute__((visibility("default"))) std::size_t
vtc_probe_take_reports(vtc::DiagnosticReport* out, std::size_t capacity) {
    std::lock_guard lock(reports_mutex());
    const std::size_t count = reports().size();
    for (std::size_t i = 0; i < count && i < capacity; ++i) {
        out[i] = reports()[i];
    }
    reports().clear();
    return installed ? count : 0;
}
