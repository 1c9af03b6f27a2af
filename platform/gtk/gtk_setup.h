#pragma once

// GTK3 set-up for the plug-in's dialogs and for the companion program. GTK's library is opened
// on first use; where it cannot be, GTK counts as having no display.

namespace vtc::platform {

// Initialises GTK once per process, on the first calling thread, which becomes the GTK thread.
// GTK is told to leave the process locale alone (gtk_disable_setlocale), so number parsing and
// formatting keep the C locale. True on the GTK thread once GTK could open its display; false on
// every other thread, and for the rest of the process when no display could be opened. A host
// that had initialised GTK already is used as it is. Never throws.
bool gtk_ready() noexcept;

// Tests only: the library to open in place of libgtk-3.so.0, to stage a machine without GTK.
// Takes effect only before the first call of gtk_ready().
void set_gtk_library_for_testing(const char* library) noexcept;

} // namespace vtc::platform
