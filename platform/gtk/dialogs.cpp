#include "platform/gtk/dialogs.h"

#include <string_view>
#include <sys/stat.h>

namespace vtc::platform {
namespace {

// Whether the last component of `path` has an extension: a '.' after its first character.
bool has_extension(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    return dot != std::string_view::npos && dot > 0;
}

bool exists_no_follow(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

} // namespace

std::optional<std::string> run_file_dialog(DialogBackend& backend,
                                           const FileDialogRequest& request) noexcept {
    try {
        for (;;) {
            std::optional<std::string> chosen = backend.choose_file(request);
            if (!chosen || chosen->empty()) {
                return std::nullopt;
            }
            if (request.mode != FileDialogMode::save || request.default_extension.empty() ||
                has_extension(*chosen)) {
                return chosen;
            }
            std::string extended = *chosen + "." + request.default_extension;
            if (!request.confirm_overwrite || !exists_no_follow(extended) ||
                backend.confirm_overwrite(extended)) {
                return extended;
            }
        }
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace vtc::platform
