// The entry points of the tests' overlay bundle (overlay_seams.h): the stand-ins go into the
// bundle's own copies of the process-wide services, and a record of the diagnostics reports is
// kept through the diagnostics seam.

#include "tests/overlay/overlay_seams.h"

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "diagnostics/runtime.h"
#include "effect_services/weather/weather_memory_cache.h"
#include "net/api_route.h"
#include "net/hosts.h"
#include "net/http_backend.h"
#include "net/http_client.h"
#include "plugin_services/dialogs.h"
#include "weather/weather_service.h"

namespace {

using vtc::windows_http::Client;
using vtc::windows_http::ClientConfig;

// The clients live as long as the process; so do their routes.
vtc::platform::WinHttpTransportOverrides g_weather_routes;
vtc::platform::WinHttpTransportOverrides g_primary_routes;
vtc::platform::WinHttpTransportOverrides g_alternate_routes;

std::unique_ptr<Client> api_client(const wchar_t* host,
                                   const vtc::platform::WinHttpTransportOverrides* routes) {
    ClientConfig config;
    config.user_agent = L"Velotrace/1.0";
    config.host = host;
    config.max_request_body = 16384;
    config.max_response_body = 131072;
    config.timeout_ms = 15000;
    return Client::create_with_backend(std::move(config),
                                       vtc::windows_http::create_winhttp_backend(routes));
}

std::unique_ptr<Client> g_primary;
std::unique_ptr<Client> g_alternate;

std::mutex g_reports_mutex;
std::vector<vtc::DiagnosticReport> g_reports;

void record_report(const vtc::DiagnosticReport& report) noexcept {
    try {
        std::lock_guard lock(g_reports_mutex);
        g_reports.push_back(report);
    } catch (...) {
    }
}

} // namespace

extern "C" __attribute__((visibility("default"))) void
vtc_test_install_overlay_seams(const vtc::test::OverlaySeams* seams) {
    vtc::internal::set_diagnostics_report_observer(&record_report);
    vtc::internal::set_dialog_backend(seams->dialogs);
    vtc::internal::set_companion_locations(seams->companion);
    if (seams->ca_pem.empty()) {
        return;
    }
    g_weather_routes = {seams->ca_pem, {seams->weather_connect_to}, true};
    vtc::WeatherService::set_process_client_factory([](ClientConfig config) {
        return Client::create_with_backend(
            std::move(config), vtc::windows_http::create_winhttp_backend(&g_weather_routes));
    });
    g_primary_routes = {seams->ca_pem, {seams->primary_api_connect_to}, true};
    g_alternate_routes = {seams->ca_pem, {seams->alternate_api_connect_to}, true};
    // New clients for every install: a client keeps the routes it was made with, and a later
    // suite's servers listen on other ports. No instance is alive between suites.
    auto primary = api_client(vtc::hosts::kPrimaryApiHost, &g_primary_routes);
    auto alternate = api_client(vtc::hosts::kAlternateApiHost, &g_alternate_routes);
    vtc::windows_http::override_api_clients(primary.get(), alternate.get(), false);
    g_primary = std::move(primary);
    g_alternate = std::move(alternate);
}

extern "C" __attribute__((visibility("default"))) void vtc_test_reset_overlay_state() {
    vtc::WeatherMemoryCache::instance().clear();
    vtc::internal::reset_colors_help_shown();
}

extern "C" __attribute__((visibility("default"))) std::size_t
vtc_test_take_overlay_reports(vtc::DiagnosticReport* out, std::size_t capacity) {
    std::lock_guard lock(g_reports_mutex);
    const std::size_t count = g_reports.size();
    for (std::size_t i = 0; i < count && i < capacity; ++i) {
        out[i] = g_reports[i];
    }
    g_reports.clear();
    return count;
}
