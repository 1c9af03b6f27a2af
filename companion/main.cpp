// Velodesk, the companion program of the Velotrace plug-in.

#include "companion/startup.h"
#include "diagnostics/crash_handler.h"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    vtc::use_companion_crash_handler();
    const std::vector<std::string> args(argv, argv + argc);
    return vtc::run_companion(args, vtc::product_entry_points());
}
