// velodesk-install, the package installer of an update: started by the update helper, through
// pkexec when the install root needs the superuser, with the package on standard input.

#include "companion/install/installer.h"
#include "companion/install/package_check.h"
#include "platform/app_data.h"
#include "platform/install_paths.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    const auto checker = vtc::make_package_checker(vtc::platform::process_environment);
    const int result = vtc::run_update_installer(args, vtc::platform::companion_install_folder(),
                                                 vtc::product_update_trust(), *checker);
    if (result == vtc::kInstallerNotNewer) {
        std::fputs("velodesk-install: this release is not newer than the installed one; nothing "
                   "was changed\n",
                   stderr);
    }
    return result;
}
