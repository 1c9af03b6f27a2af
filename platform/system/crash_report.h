#pragma once

// A crash report written from a signal handler. Everything that needs memory, locks or the file
// system's names is done when the report is armed: the text is laid out in pieces, the folder is
// opened, the file names are made. On a crash the handler only fills in the slots between the
// pieces (time, signal, stack) and writes the file with async-signal-safe calls (openat, write,
// fsync, renameat), then lets the signal take its default course. One file per platform, chosen
// by CMake: crash_report_linux.cpp.

#include <cstdint>
#include <string>
#include <vector>

namespace vtc::platform {

// What the handler writes between two pieces of text.
enum class CrashSlot : std::uint8_t {
    timestamp,     // 2026-12-13T08:01:02.345Z (UTC)
    signal_number, // 11
    signal_name,   // SIGSEGV
    // The crashing thread's stack as JSON objects {"instruction_addr":"0x..."} separated by
    // commas, outermost frame first (at most 32).
    frames,
};

struct CrashReportLayout {
    std::string folder;    // an existing folder
    std::string file_name; // the report's name there; written under "<file_name>.tmp" first
    std::vector<std::string> texts; // one more than slots: texts[0] slots[0] texts[1] ...
    std::vector<CrashSlot> slots;
};

// Returns whether this crash may be reported; must be async-signal-safe.
using CrashGate = bool (*)() noexcept;

// Arms the handler for SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT, replacing any layout armed
// before. The first crash of the process writes the layout when the gate agrees; the handler
// never writes twice and never takes a lock. False (nothing armed) when the folder cannot be
// opened, the layout is malformed or the handlers cannot be installed. Never throws.
bool arm_crash_report(CrashReportLayout layout, CrashGate gate) noexcept;

// Puts back the handlers found when arming; later crashes write nothing.
void disarm_crash_report() noexcept;

// Gives the calling thread an alternate signal stack, so that a crash by stack overflow on it
// is still reported. Once per thread; true when the thread has one.
bool install_alternate_signal_stack() noexcept;

} // namespace vtc::platform
