#pragma once

// The GTK3 functions the dialogs and GTK's set-up call, loaded from libgtk-3 on first use, so that
// the plug-in's binary does not need GTK (and its two dozen libraries) to load, and loads on a
// machine without it. GLib and GObject stay linked. GTK's headers give the types only: include
// this header, never call a gtk_ or gdk_ function directly (the cast macros are plain casts
// here, since their checks would call GTK's type functions).

#ifndef G_DISABLE_CAST_CHECKS
#define G_DISABLE_CAST_CHECKS
#endif
#include <gtk/gtk.h>

namespace vtc::platform {

// Every GTK and GDK function called through the table.
#define VTC_GTK_FUNCTIONS(X)                                                                       \
    X(gdk_display_get_default)                                                                     \
    X(gtk_box_pack_start)                                                                          \
    X(gtk_box_set_spacing)                                                                         \
    X(gtk_button_new_with_label)                                                                   \
    X(gtk_check_button_new_with_label)                                                             \
    X(gtk_container_set_border_width)                                                              \
    X(gtk_dialog_add_action_widget)                                                                \
    X(gtk_dialog_add_button)                                                                       \
    X(gtk_dialog_get_content_area)                                                                 \
    X(gtk_dialog_new)                                                                              \
    X(gtk_dialog_response)                                                                         \
    X(gtk_dialog_run)                                                                              \
    X(gtk_dialog_set_default_response)                                                             \
    X(gtk_disable_setlocale)                                                                       \
    X(gtk_file_chooser_add_filter)                                                                 \
    X(gtk_file_chooser_dialog_new)                                                                 \
    X(gtk_file_chooser_get_filename)                                                               \
    X(gtk_file_chooser_set_do_overwrite_confirmation)                                              \
    X(gtk_file_chooser_set_local_only)                                                             \
    X(gtk_file_chooser_set_select_multiple)                                                        \
    X(gtk_file_filter_add_pattern)                                                                 \
    X(gtk_file_filter_new)                                                                         \
    X(gtk_file_filter_set_name)                                                                    \
    X(gtk_init_check)                                                                              \
    X(gtk_label_new)                                                                               \
    X(gtk_label_set_line_wrap)                                                                     \
    X(gtk_label_set_max_width_chars)                                                               \
    X(gtk_label_set_xalign)                                                                        \
    X(gtk_label_set_yalign)                                                                        \
    X(gtk_message_dialog_new)                                                                      \
    X(gtk_recent_manager_get_default)                                                              \
    X(gtk_recent_manager_has_item)                                                                 \
    X(gtk_recent_manager_remove_item)                                                              \
    X(gtk_toggle_button_get_active)                                                                \
    X(gtk_widget_destroy)                                                                          \
    X(gtk_widget_set_can_default)                                                                  \
    X(gtk_widget_show)                                                                             \
    X(gtk_widget_show_all)                                                                         \
    X(gtk_window_set_default_size)                                                                 \
    X(gtk_window_set_keep_above)                                                                   \
    X(gtk_window_set_modal)                                                                        \
    X(gtk_window_set_position)                                                                     \
    X(gtk_window_set_title)

struct GtkFunctions {
#define VTC_GTK_FUNCTION_MEMBER(name) decltype(&::name) name = nullptr;
    VTC_GTK_FUNCTIONS(VTC_GTK_FUNCTION_MEMBER)
#undef VTC_GTK_FUNCTION_MEMBER
};

// The table, loaded once per process on the first call; null when GTK's library cannot be
// opened or lacks one of the functions. GTK stays loaded to the end of the process. Never throws.
const GtkFunctions* gtk_functions() noexcept;

} // namespace vtc::platform
