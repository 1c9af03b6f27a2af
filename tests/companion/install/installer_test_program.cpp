// A test-only build of the package installer (never installed): the shipped program's whole run,
// with the install root, the trusted key and upgrade code and the check's programs taken from the
// environment, so that tests run the real process against their own keys, packages and tools.
//   VTC_TEST_INSTALL_ROOT, VTC_TEST_PUBLISHER_KEY_SHA256, VTC_TEST_UPGRADE_CODE (required)
//   VTC_TEST_OSSLSIGNCODE, VTC_TEST_MSIEXTRACT (optional)

#include "companion/install/installer.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string setting(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    const std::string root = setting("VTC_TEST_INSTALL_ROOT");
    const vtc::UpdateTrust trust{setting("VTC_TEST_PUBLISHER_KEY_SHA256"),
                                 setting("VTC_TEST_UPGRADE_CODE")};
    if (root.empty() || trust.publisher_key_sha256.empty() || trust.upgrade_code.empty()) {
        return 2;
    }
    vtc::PackageTools tools;
    if (const std::string program = setting("VTC_TEST_OSSLSIGNCODE"); !program.empty()) {
        tools.signing.osslsigncode = program;
    }
    if (const std::string program = setting("VTC_TEST_MSIEXTRACT"); !program.empty()) {
        tools.msiextract = program;
    }
    return vtc::update_installer_main(args, root, trust, tools);
}
