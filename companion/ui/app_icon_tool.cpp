// velodesk-icons FOLDER: writes FOLDER/<n>x<n>/velodesk.png for every size of the icon group,
// for the desktop's icon theme. Run by the build.

#include "companion/ui/app_icon.h"

#include <cairo.h>

#include <cstdio>
#include <filesystem>
#include <string>

// Returns 2 on a wrong argument count, 1 at the first PNG that cannot be written (later sizes are
// not tried), 0 when every size is written.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: velodesk-icons FOLDER\n", stderr);
        return 2;
    }
    for (int size : vtc::ui::kIconSizes) {
        const auto folder =
            std::filesystem::path(argv[1]) / (std::to_string(size) + "x" + std::to_string(size));
        std::error_code error;
        // The error_code overload keeps create_directories from throwing; a folder that cannot be
        // made shows up as a failed PNG write below.
        std::filesystem::create_directories(folder, error);
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
        cairo_t* cr = cairo_create(surface);
        vtc::ui::draw_app_icon(cr, size);
        cairo_destroy(cr);
        const std::string path = (folder / "velodesk.png").string();
        const cairo_status_t status = cairo_surface_write_to_png(surface, path.c_str());
        // The surface is freed before the status is checked, so the early return leaves nothing
        // allocated.
        cairo_surface_destroy(surface);
        if (status != CAIRO_STATUS_SUCCESS) {
            std::fprintf(stderr, "velodesk-icons: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
