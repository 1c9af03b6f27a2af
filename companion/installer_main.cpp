// velodesk-install, the package installer of an update: started by the update helper, through
// pkexec when the install root needs the superuser, with the package on standard input.

#include "companion/install/installer.h"
#include "platform/process/install_paths.h"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    return vtc::update_installer_main(args, vtc::platform::companion_install_folder(),
                                      vtc::product_update_trust());
}
