// velodesk-desktop FOLDER: writes FOLDER/velodesk.desktop, the URL-scheme handler
// FOLDER/velodesk-coros.desktop and the icon in every size of the icon group as
// FOLDER/icons/hicolor/<n>x<n>/apps/velodesk.png. Run by the build; the program's name
// and place come from the same settings the plug-in uses to start it.

#include "companion/desktop_entry.h"
#include "companion/ui/app_icon.h"
#include "platform/process/install_paths.h"

#include <cairo.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    // Exactly one argument is required. A wrong count exits with 2, a failed write exits with 1,
    // and success exits with 0.
    if (argc != 2) {
        std::fputs("usage: velodesk-desktop FOLDER\n", stderr);
        return 2;
    }
    const std::filesystem::path out = argv[1];
    std::error_code error;
    // Errors from create_directories are kept in `error` and not checked. A folder that cannot be
    // made surfaces below as a failed write.
    std::filesystem::create_directories(out, error);
    {
        // trunc replaces an existing file, and binary keeps the "\n" line ends byte for byte.
        std::ofstream entry(out / "velodesk.desktop", std::ios::binary | std::ios::trunc);
        entry << vtc::desktop_entry(vtc::platform::companion_program_name(),
                                    vtc::platform::companion_program_path());
        // Checked after the write, so a failure to open and a failure to write are both reported.
        if (!entry) {
            std::fputs("velodesk-desktop: cannot write velodesk.desktop\n", stderr);
            return 1;
        }
    }
    {
        std::ofstream entry(out / "velodesk-coros.desktop", std::ios::binary | std::ios::trunc);
        entry << vtc::coros_callback_desktop_entry(vtc::platform::companion_program_name(),
                                                   vtc::platform::companion_program_path());
        if (!entry) {
            std::fputs("velodesk-desktop: cannot write velodesk-coros.desktop\n", stderr);
            return 1;
        }
    }
    // One PNG for each icon size. A size of 48, for example, goes to
    // icons/hicolor/48x48/apps/velodesk.png.
    for (int size : vtc::ui::kIconSizes) {
        const std::string dimensions = std::to_string(size) + "x" + std::to_string(size);
        const auto folder = out / "icons" / "hicolor" / dimensions / "apps";
        std::filesystem::create_directories(folder, error);
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
        // The context is destroyed right after drawing because only the surface is needed to write
        // the PNG.
        cairo_t* cr = cairo_create(surface);
        vtc::ui::draw_app_icon(cr, size);
        cairo_destroy(cr);
        const std::string path = (folder / "velodesk.png").string();
        const cairo_status_t status = cairo_surface_write_to_png(surface, path.c_str());
        // The surface is destroyed before the status check, so the error return leaves nothing
        // allocated.
        cairo_surface_destroy(surface);
        if (status != CAIRO_STATUS_SUCCESS) {
            std::fprintf(stderr, "velodesk-desktop: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
