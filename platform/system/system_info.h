#pragma once

// Facts about the machine, the operating system and the loaded modules, as error reports carry
// them, and the wall clock. One implementation per platform (system_info_linux.cpp).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vtc::platform {

struct MachineFacts {
    std::optional<std::uint64_t> memory_size; // bytes of physical memory
    std::uint64_t processor_count = 0;        // online processors; 0 when unknown
    std::string arch;                         // "x86_64", "arm64" or "unknown"
};
MachineFacts machine_facts() noexcept;

// Nanoseconds since 1970-01-01 UTC.
std::uint64_t unix_time_ns() noexcept;

// This process's id, and whether a process of an id runs on this machine (one of another user
// counts; an id that is not a process id gives false).
std::int64_t current_process_id() noexcept;
bool process_exists(std::int64_t id) noexcept;

struct OsFacts {
    std::string kernel_version; // empty when unknown
    std::string machine;        // the kernel's machine name; empty when unknown
    std::string name;           // the distribution's name, else the system's
    std::string version;        // empty when unknown
    std::string build;          // empty when unknown
};
OsFacts os_facts();

// One mapped module: the program or a shared object.
struct LoadedModule {
    std::string path;                   // the file it was loaded from
    std::uint64_t address = 0;          // first byte of its lowest loaded segment
    std::uint64_t size = 0;             // bytes from `address` to the end of its highest segment
    std::vector<std::uint8_t> build_id; // the linker's build id; empty when it has none
};
// In the loader's order, the program first.
std::vector<LoadedModule> loaded_modules();

} // namespace vtc::platform
