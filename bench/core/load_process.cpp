// One whole process that loads a FIT file into a session and ends: the core linked in, or,
// given the plug-in's binary, the plug-in opened as a host opens it.
//   core_load_process <file.fit> [<plug-in binary>]
#include "core/vtc_core.h"

#include <dlfcn.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <file.fit> [<plug-in binary>]\n", argv[0]);
        return 2;
    }
    using Create = VTCTelemetrySession* (*)(const char*, VTCError*);
    using Release = void (*)(VTCTelemetrySession*);
    Create create = &vtc_session_create_v1;
    Release release = &vtc_session_release_v1;
    if (argc > 2) {
        void* plugin = dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
        if (plugin == nullptr) {
            std::fprintf(stderr, "%s\n", dlerror());
            return 2;
        }
        create = reinterpret_cast<Create>(dlsym(plugin, "vtc_session_create_v1"));
        release = reinterpret_cast<Release>(dlsym(plugin, "vtc_session_release_v1"));
        if (create == nullptr || release == nullptr) {
            std::fprintf(stderr, "the plug-in does not export the core\n");
            return 2;
        }
    }
    VTCError error{};
    VTCTelemetrySession* session = create(argv[1], &error);
    if (session == nullptr) {
        std::fprintf(stderr, "%s\n", error.message);
        return 1;
    }
    release(session);
    return 0;
}
