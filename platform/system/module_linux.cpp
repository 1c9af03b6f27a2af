#include "platform/system/module.h"

#include <dlfcn.h>
#include <link.h>

namespace vtc::platform {

bool pin_own_module() noexcept {
    Dl_info info{};
    struct link_map* map = nullptr;
    if (::dladdr1(reinterpret_cast<void*>(&pin_own_module), &info, reinterpret_cast<void**>(&map),
                  RTLD_DL_LINKMAP) == 0 ||
        map == nullptr) {
        return false;
    }
    // The program itself is listed with an empty name and is never unloaded.
    if (map->l_name == nullptr || map->l_name[0] == '\0') {
        return true;
    }
    // RTLD_NODELETE on an already loaded library keeps it for good; the handle is never closed.
    return ::dlopen(map->l_name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
}

} // namespace vtc::platform
