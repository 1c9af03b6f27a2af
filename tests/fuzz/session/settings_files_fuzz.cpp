// The small per-user files read back from disk: the OpenWeather key, the performance-tip flag and
// the diagnostics installation id. Each input becomes the content of all three files.

#include "diagnostics/files.h"
#include "session/user_settings.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Made once per process: a fresh temporary folder that becomes APPDATA, with its Velotrace
// subfolder, where the readers look. The process aborts if the folder cannot be made, because
// every later run depends on it.
const std::filesystem::path& folder() {
    static const std::filesystem::path made = [] {
        char name[] = "/tmp/vtc-settings-fuzz-XXXXXX";
        const char* base = ::mkdtemp(name);
        if (base == nullptr) {
            std::abort();
        }
        ::setenv("APPDATA", base, 1);
        std::filesystem::create_directories(std::filesystem::path(base) / "Velotrace");
        return std::filesystem::path(base) / "Velotrace";
    }();
    return made;
}

// Truncates the file and replaces its whole content with the input bytes, so nothing from an
// earlier run is left behind.
void put(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

} // namespace

// The same bytes go into all three files before any reader runs, so each reader meets every input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path& dir = folder();
    put(dir / "openweather-api-key", data, size);
    put(dir / "hide-composite-performance-tip", data, size);
    put(dir / "diagnostics-native-installation-id", data, size);

    // A key that comes back must be non-empty, at most 4096 characters, free of CR and LF, and
    // must not start or end with a space or tab; anything else traps.
    if (const auto key = vtc::read_openweather_api_key()) {
        const bool blank_end = key->front() == ' ' || key->back() == ' ' || key->front() == '\t' ||
                               key->back() == '\t';
        if (key->empty() || key->size() > 4096 || key->find_first_of("\r\n") != std::string::npos ||
            blank_end) {
            __builtin_trap();
        }
    }
    vtc::read_hide_composite_performance_tip();
    // An id that comes back non-empty must pass is_installation_id, or the run traps.
    const std::string id = vtc::read_installation_id(dir, "00000000-0000-4000-8000-000000000000");
    if (!id.empty() && !vtc::is_installation_id(id)) {
        __builtin_trap();
    }
    return 0;
}
