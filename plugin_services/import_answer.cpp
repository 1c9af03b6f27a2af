/*
 * Checks the companion's answer against the disk in stages. First the named path is checked as
 * text, then directory descriptors are opened step by step from the data folder. The file is
 * opened relative to its parent's descriptor, and finally the kernel's path of that open file is
 * checked again.
 */
#include "plugin_services/import_answer.h"

#include "platform/process/safe_path.h"
#include "plugin_services/verified_paths.h"

namespace vtc {
namespace {

// "/a/b/c.fit" gives "/a/b"; a path without '/' gives empty.
std::string_view parent_of(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
}

// "/a/b/c.fit" gives "c.fit"; without a '/' the whole path is the name.
std::string_view name_of(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

} // namespace

std::string read_activity_import_answer(std::string_view output, std::string_view data_folder,
                                        std::string_view folder) noexcept {
    try {
        if (output.empty() || output.size() > kImportAnswerMaxBytes ||
            !is_plain_absolute_path(folder)) {
            return {};
        }
        const std::optional<std::string> path = parse_import_answer(output);
        if (!path || !is_plain_absolute_path(*path) || !is_inside_folder(*path, folder) ||
            !has_fit_extension(*path)) {
            return {};
        }
        // Both chains stay open until the function returns, so the directories that were checked
        // are the ones the file is opened in.
        const DirectoryChain folder_chain = open_directory_chain(data_folder, folder);
        const DirectoryChain parent_chain = open_directory_chain(data_folder, parent_of(*path));
        if (folder_chain.empty() || parent_chain.empty()) {
            return {};
        }
        // Opened by name under the parent's descriptor, so the path is not resolved again from its
        // text.
        const platform::UniqueFd file = platform::open_entry(
            parent_chain.back().get(), name_of(*path), platform::EntryAccess::attributes);
        const auto info = file ? platform::entry_info(file.get()) : std::nullopt;
        if (!info || !check_disk_object(file.get(), false) || info->size > kImportedFitMaxBytes) {
            return {};
        }
        const std::string folder_final = platform::final_path_of(folder_chain.back().get());
        const std::string file_final = platform::final_path_of(file.get());
        // Checked again on the kernel's own paths, which can differ from the answer's text, so a
        // file that is not really inside the folder is refused.
        if (!is_plain_absolute_path(folder_final) || !is_plain_absolute_path(file_final) ||
            !is_inside_folder(file_final, folder_final) || !has_fit_extension(file_final)) {
            return {};
        }
        return file_final;
    } catch (...) {
        return {};
    }
}

} // namespace vtc
