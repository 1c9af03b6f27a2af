#pragma once

// The entry points of the companion's other modes and the update steps the main window calls.
// The activity import is in import_mode.cpp and coros_callback.cpp (the program's part in
// import_program.cpp); the update steps are in update_helper.cpp; run_update_helper is the
// program's (program.cpp).

#include "companion/update_events.h"

#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace vtc {

// The activity import window; its exit code (companion/import_mode.h).
int run_import_activity_mode(std::string_view language);

// Hands a COROS callback URL to the waiting import window; 0 when it was accepted, else 2
// (companion/coros_callback.h).
int forward_coros_callback(std::string_view url);

// -1 when argument 1 is not "--vtc-apply-update"; otherwise the helper ran and this is its exit
// code.
int run_update_helper(std::span<const std::string> args);

// Whether DaVinci Resolve is running; true when that cannot be told.
bool is_resolve_running();

// Starts the update helper for a staged installation; true when it runs.
bool launch_update_helper(const std::shared_ptr<WindowsPreparedUpdate>& prepared);

} // namespace vtc
