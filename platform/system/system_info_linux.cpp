/*
 * Gathers machine, OS, clock, process and module facts on Linux from sysconf, uname,
 * /etc/os-release, clock_gettime, kill and the dynamic loader. loaded_modules walks the loader's
 * list with dl_iterate_phdr. For each module, collect_module turns the program headers into an
 * address range and takes a build id from the note segments. Entries with an empty name then get
 * the executable's path from /proc/self/exe.
 */
#include "platform/system/system_info.h"

#include <elf.h>
#include <link.h>
#include <signal.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace vtc::platform {

namespace {

// Returns the value of the first line starting with KEY=, with one pair of matching single or
// double quotes removed, so NAME="Ubuntu" gives Ubuntu. The result is empty when the file or the
// key is missing.
std::string os_release_value(const std::string& key) {
    std::ifstream in("/etc/os-release");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key + "=", 0) == 0) {
            auto value = line.substr(key.size() + 1);
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                value.back() == value.front()) {
                value = value.substr(1, value.size() - 2);
            }
            return value;
        }
    }
    return {};
}

// The GNU build id among the notes of one segment; empty when there is none.
std::vector<std::uint8_t> build_id_in_notes(const unsigned char* cursor, std::size_t left) {
    // Each note is a header followed by a name and a descriptor, each padded to a multiple of four
    // bytes; a note that would run past the segment stops the walk.
    while (left >= sizeof(ElfW(Nhdr))) {
        ElfW(Nhdr) note;
        std::memcpy(&note, cursor, sizeof note);
        // Rounds up to a multiple of four: a size of 4 stays 4, a descriptor of 20 stays 20, and
        // one of 5 becomes 8.
        const std::size_t name_size = (note.n_namesz + 3u) & ~3u;
        const std::size_t desc_size = (note.n_descsz + 3u) & ~3u;
        const std::size_t total = sizeof note + name_size + desc_size;
        if (total > left) {
            break;
        }
        // The name size of 4 covers "GNU" and its terminating zero.
        if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 &&
            std::memcmp(cursor + sizeof note, "GNU", 4) == 0) {
            const auto* desc = cursor + sizeof note + name_size;
            return {desc, desc + note.n_descsz};
        }
        cursor += total;
        left -= total;
    }
    return {};
}

// Callback for dl_iterate_phdr; it returns 0 on every path, so the walk continues over all
// modules. A module without a loadable segment is skipped.
int collect_module(struct dl_phdr_info* info, std::size_t, void* arg) {
    auto* modules = static_cast<std::vector<LoadedModule>*>(arg);
    LoadedModule module;
    module.path = info->dlpi_name != nullptr ? info->dlpi_name : "";
    std::uint64_t low = UINT64_MAX;
    std::uint64_t high = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const auto& ph = info->dlpi_phdr[i];
        if (ph.p_type == PT_LOAD) {
            low = std::min<std::uint64_t>(low, ph.p_vaddr);
            high = std::max<std::uint64_t>(high, ph.p_vaddr + ph.p_memsz);
        } else if (ph.p_type == PT_NOTE && module.build_id.empty()) {
            module.build_id = build_id_in_notes(
                reinterpret_cast<const unsigned char*>(info->dlpi_addr + ph.p_vaddr), ph.p_memsz);
        }
    }
    if (low == UINT64_MAX) {
        return 0;
    }
    // p_vaddr values are relative to the load bias dlpi_addr, so adding it gives the run-time
    // address. The size spans from the lowest segment start to the highest segment end, gaps
    // included.
    module.address = info->dlpi_addr + low;
    module.size = high - low;
    modules->push_back(std::move(module));
    return 0;
}

} // namespace

MachineFacts machine_facts() noexcept {
    MachineFacts facts;
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    // memory_size stays empty when sysconf cannot tell either value.
    if (pages > 0 && page_size > 0) {
        facts.memory_size =
            static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
    }
    const long processors = ::sysconf(_SC_NPROCESSORS_ONLN);
    facts.processor_count = processors > 0 ? static_cast<std::uint64_t>(processors) : 0;
#if defined(__x86_64__)
    facts.arch = "x86_64";
#elif defined(__aarch64__)
    facts.arch = "arm64";
#else
    facts.arch = "unknown";
#endif
    return facts;
}

std::uint64_t unix_time_ns() noexcept {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // A clock before 1970 reports 0 instead of wrapping around in the unsigned result.
    if (now.tv_sec < 0) {
        return 0;
    }
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u +
           static_cast<std::uint64_t>(now.tv_nsec);
}

OsFacts os_facts() {
    OsFacts facts;
    struct utsname names {};
    if (::uname(&names) == 0) {
        facts.kernel_version = names.release;
        facts.machine = names.machine;
    }
    facts.name = os_release_value("NAME");
    if (facts.name.empty()) {
        facts.name = "Linux";
    }
    facts.version = os_release_value("VERSION_ID");
    facts.build = os_release_value("BUILD_ID");
    return facts;
}

std::vector<LoadedModule> loaded_modules() {
    std::vector<LoadedModule> modules;
    ::dl_iterate_phdr(collect_module, &modules);
    for (auto& module : modules) {
        if (module.path.empty()) {
            // The program reports an empty name.
            char self[4096];
            // One byte is kept back in the buffer. readlink does not add a terminator, so the
            // returned length n is used instead; a failure leaves the path empty.
            const auto n = ::readlink("/proc/self/exe", self, sizeof self - 1);
            if (n > 0) {
                module.path.assign(self, static_cast<std::size_t>(n));
            }
        }
    }
    return modules;
}

std::int64_t current_process_id() noexcept {
    return ::getpid();
}

bool process_exists(std::int64_t id) noexcept {
    // Ids outside the positive 32-bit range are rejected before the cast to pid_t.
    if (id <= 0 || id > std::int64_t{INT32_MAX}) {
        return false;
    }
    // Signal 0 only checks for the process. EPERM means it exists but this process may not signal
    // it.
    return ::kill(static_cast<pid_t>(id), 0) == 0 || errno == EPERM;
}

} // namespace vtc::platform
