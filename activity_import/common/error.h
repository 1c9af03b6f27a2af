#pragma once

// The one exception type of the activity import.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace vtc::activity {

// A failure of the activity import. `what()` gives the key.
class Error : public std::runtime_error {
public:
    // A failure without a failed system call; `status` is the HTTP status of the failed
    // response, else 0.
    explicit Error(std::string message_key, int http_status = 0);
    // A failed system call: `step` names it ("storage.openFile", "winhttp.send"), `code` is its
    // error code (an errno value, a WinHTTP error number or one of the markers of
    // activity_import/runtime/native_codes.h).
    Error(std::string message_key, std::string step, std::uint32_t code);

    // The same failure (status, step and code) under another key.
    Error with_key(std::string message_key) const;

    std::string key;           // dotted message key of the import texts, such as "coros.reconnect"
    int status = 0;            // HTTP status of the failed response, else 0
    std::uint32_t native_code; // error code of the failed system call, else 0
    std::string operation;     // dotted name of the failed step, else empty
};

} // namespace vtc::activity
