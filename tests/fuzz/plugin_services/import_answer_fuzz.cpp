// The companion's answer as the plug-in reads it, against a real imported-activities folder that
// holds one FIT file.

#include "plugin_services/import_answer.h"
#include "plugin_services/verified_paths.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace {

// A private temporary folder, removed when the process ends (the seed replay runs in every
// test command).
struct TemporaryFolder {
    std::filesystem::path root; // the user's data folder
    std::string imported;
    TemporaryFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vtc-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        root = std::filesystem::canonical(pattern); // the kernel's own path, as answers give it
        std::filesystem::create_directories(root / "Imported" / "a");
        std::ofstream(root / "Imported" / "a" / "activity.fit") << "fit";
        imported = (root / "Imported").string();
    }
    ~TemporaryFolder() {
        std::error_code error;
        std::filesystem::remove_all(root, error);
    }
};

const TemporaryFolder& temporary() {
    static const TemporaryFolder folder;
    return folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view output(reinterpret_cast<const char*>(data), size);
    const std::string& folder = temporary().imported;
    const std::string path =
        vtc::read_activity_import_answer(output, temporary().root.string(), folder);
    if (!path.empty() && (!vtc::is_inside_folder(path, folder) || !vtc::has_fit_extension(path) ||
                          !vtc::is_plain_absolute_path(path))) {
        __builtin_trap(); // an accepted answer always names a FIT file inside the folder
    }
    return 0;
}
