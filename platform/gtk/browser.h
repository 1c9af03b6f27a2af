#pragma once

// Opening a web page in the user's browser.

#include <string>

namespace vtc::platform {

// Hands `url` to the desktop's handler of its scheme (the default browser for https). True when
// a handler was started; it runs on its own. Never throws.
bool open_in_browser(const std::string& url) noexcept;

} // namespace vtc::platform
