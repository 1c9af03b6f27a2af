#pragma once

// The diagnostics runtime's state, shared by the runtime, the sanitiser and the transport.

#include "diagnostics/diagnostics.h"
#include "diagnostics/sentry/sentry.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vtc::platform {
struct WinHttpTransportOverrides;
}

namespace vtc::internal {

inline constexpr std::size_t diagnostics_queue_size = 8;
inline constexpr std::size_t diagnostics_breadcrumb_size = 32;

// One per process; created on first use and never destroyed.
struct DiagnosticsRuntime {
    std::mutex service_mutex;
    std::mutex queue_mutex;
    std::mutex wait_mutex;
    std::condition_variable wake;
    std::int32_t start_count = 0;
    std::atomic<bool> accepting{false};
    std::atomic<bool> enabled{false};
    std::atomic<bool> stop{false};
    std::atomic<bool> handled_armed{false};
    std::atomic<bool> crash_armed{false};
    std::thread worker;
    std::array<DiagnosticReport, diagnostics_queue_size> queue{};
    std::uint64_t queue_count = 0;
    std::array<std::uint8_t, diagnostics_breadcrumb_size> breadcrumbs{};
    std::uint64_t breadcrumb_count = 0;
    std::uint64_t breadcrumb_head = 0;
    std::int32_t host_major = 0;
    std::int32_t host_minor = 0;
    std::int32_t host_micro = 0;
    char installation_id[37] = {};
    bool module_pinned = false;

    // The reporting program: the companion ("manager") or the plug-in.
    bool manager = false;
    DiagnosticsCrashHandlerFactory crash_handler = nullptr;
    // Worker passes so far (tests wait on it).
    std::atomic<std::uint64_t> worker_passes{0};
};

DiagnosticsRuntime& diagnostics_runtime() noexcept;

// Settings fixed at build time; tests replace them while the runtime is stopped.
struct DiagnosticsSettings {
    std::string dsn;
    std::chrono::milliseconds pass_interval{100};
    std::uint64_t (*today)() noexcept = nullptr; // null: current_day
    // Test routing for the HTTPS exchange; null in the product.
    const platform::WinHttpTransportOverrides* routing = nullptr;
    std::chrono::milliseconds step_timeout{200};
    std::chrono::milliseconds exchange_limit{1000};
};
DiagnosticsSettings& diagnostics_settings() noexcept;

// "openfx" in the plug-in, "windows-manager" in the companion program.
const char* diagnostics_component() noexcept;

// Test seam: sees every report handed to diagnostics_report, on the reporting thread, before
// anything decides whether it is kept. Null (the product's value) for none.
using DiagnosticsReportObserver = void (*)(const DiagnosticReport& report) noexcept;
void set_diagnostics_report_observer(DiagnosticsReportObserver observer) noexcept;

inline constexpr const char* diagnostics_release_name = "velotrace@1.1.28+202611281";

// Where the error-reporting library keeps envelopes for the next start.
std::filesystem::path diagnostics_database_folder(const std::filesystem::path& folder,
                                                  bool manager);

// The "device" context of every event: memory, processors, architecture.
sentry_value_t device_context();

// Builds the handled event of one report and the breadcrumb codes (oldest first) and captures it.
void build_handled_event(const DiagnosticReport& report, const std::uint8_t* breadcrumbs,
                         std::size_t count);

} // namespace vtc::internal
