#include "weather/module_pin.h"

#include <dlfcn.h>
#include <link.h>

#include <cstdint>

namespace vtc::internal {
namespace {

struct Lookup {
    std::uintptr_t address = 0;
    bool found = false;
    bool main_program = false;
};

int find_object(dl_phdr_info* info, std::size_t, void* data) {
    auto* lookup = static_cast<Lookup*>(data);
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type != PT_LOAD) {
            continue;
        }
        const std::uintptr_t begin = info->dlpi_addr + header.p_vaddr;
        if (lookup->address >= begin && lookup->address < begin + header.p_memsz) {
            lookup->found = true;
            // The first object listed is the program itself, with an empty name.
            lookup->main_program = info->dlpi_name == nullptr || info->dlpi_name[0] == '\0';
            return 1;
        }
    }
    return 0;
}

} // namespace

bool pin_own_module() noexcept {
    Lookup lookup;
    lookup.address = reinterpret_cast<std::uintptr_t>(&pin_own_module);
    dl_iterate_phdr(&find_object, &lookup);
    if (!lookup.found) {
        return false;
    }
    if (lookup.main_program) {
        return true; // the program is never unloaded
    }
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&pin_own_module), &info) == 0 || info.dli_fname == nullptr) {
        return false;
    }
    // RTLD_NODELETE on an already loaded object marks it never to be unloaded; the extra
    // reference is deliberately kept.
    return dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
}

} // namespace vtc::internal
