#pragma once

// The companion program's crash event, laid out ahead of any crash for its signal handler
// (platform/system/crash_report.h). A handler may not build events, allocate or wait for the
// error-reporting library's lock, so the event is made when the library starts, in the form the
// library and the sanitiser would give it, and stored by the handler as an envelope in the
// library's database folder. The next start sends it under the daily crash budget.

#include "platform/system/crash_report.h"

#include <optional>

namespace vtc {

// Called from a crash handler's startup hook, on the diagnostics worker while the library
// starts; takes none of the library's locks. None unless this is the companion program, with
// diagnostics enabled, a per-user folder and a DSN to send to. Never throws.
std::optional<platform::CrashReportLayout> prepare_crash_report() noexcept;

// The handler's gate: consumes the one crash event a run of the diagnostics worker may send,
// and only while diagnostics are enabled. Async-signal-safe.
bool take_crash_arming() noexcept;

} // namespace vtc
