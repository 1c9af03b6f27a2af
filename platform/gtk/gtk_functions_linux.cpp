/*
 * Opens GTK's library with dlopen on the first call of gtk_functions and fills one table by
 * looking up each listed function by name. The table, or null when the library or any one function
 * is missing, is kept in a function-local static, so later calls never load again.
 */
#include "platform/gtk/gtk_functions.h"
#include "platform/gtk/gtk_setup.h"

#include <dlfcn.h>

namespace vtc::platform {
namespace {

const char* library_to_open = "libgtk-3.so.0";

const GtkFunctions* load() noexcept {
    // Never closed: GTK registers its types and threads with GObject for the process.
    void* library = dlopen(library_to_open, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        return nullptr;
    }
    static GtkFunctions functions;
    bool complete = true;
#define VTC_GTK_FUNCTION_LOAD(name)                                                                \
    functions.name = reinterpret_cast<decltype(&::name)>(dlsym(library, #name));                   \
    complete = complete && functions.name != nullptr;
    VTC_GTK_FUNCTIONS(VTC_GTK_FUNCTION_LOAD)
#undef VTC_GTK_FUNCTION_LOAD
    return complete ? &functions : nullptr;
}

} // namespace

const GtkFunctions* gtk_functions() noexcept {
    static const GtkFunctions* const functions = load();
    return functions;
}

// Only takes effect before gtk_functions is first called, since its static is initialised once.
void set_gtk_library_for_testing(const char* library) noexcept {
    library_to_open = library;
}

} // namespace vtc::platform
