// The desktop's default handler through GIO, as the desktop's own programs start it.

#include "platform/gtk/browser.h"

#include <gio/gio.h>

namespace vtc::platform {

bool open_in_browser(const std::string& url) noexcept {
    GError* error = nullptr;
    const gboolean started = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error);
    if (error != nullptr) {
        g_error_free(error);
    }
    return started != FALSE;
}

} // namespace vtc::platform
