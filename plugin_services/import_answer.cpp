#include "plugin_services/import_answer.h"

#include "platform/safe_path.h"
#include "platform/utf8.h"
#include "plugin_services/verified_paths.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <set>
#include <stdexcept>
#include <unistd.h>

namespace vtc {
namespace {

constexpr int kMaxAnswerDepth = 3;

std::string_view parent_of(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
}

std::string_view name_of(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Exactly two members: "version", the integer 1, and "path", a string.
std::optional<std::string> answer_path(std::string_view output) {
    using nlohmann::json;
    std::set<std::string> keys;
    const json::parser_callback_t refuse_schema = [&keys](int depth, json::parse_event_t event,
                                                          json& parsed) {
        if (depth > kMaxAnswerDepth) {
            throw std::runtime_error("schema");
        }
        if (event == json::parse_event_t::key && !keys.insert(parsed.get<std::string>()).second) {
            throw std::runtime_error("schema");
        }
        return true;
    };
    const json answer = json::parse(output.begin(), output.end(), refuse_schema, true, false);
    if (!answer.is_object() || answer.size() != 2) {
        return std::nullopt;
    }
    const auto version = answer.find("version");
    if (version == answer.end() || !version->is_number_integer()) {
        return std::nullopt;
    }
    const bool is_one = version->is_number_unsigned() ? version->get<std::uint64_t>() == 1
                                                      : version->get<std::int64_t>() == 1;
    const auto path = answer.find("path");
    if (!is_one || path == answer.end() || !path->is_string()) {
        return std::nullopt;
    }
    return path->get<std::string>();
}

} // namespace

std::optional<std::string> format_import_answer(std::string_view path) {
    if (!platform::is_valid_utf8(path)) {
        return std::nullopt;
    }
    std::string line = "{\"version\":1,\"path\":\"";
    for (const char c : path) {
        if (static_cast<unsigned char>(c) < 0x20) {
            return std::nullopt;
        }
        if (c == '"' || c == '\\') {
            line += '\\';
        }
        line += c;
    }
    line += "\"}\n";
    if (line.size() > kImportAnswerMaxBytes) {
        return std::nullopt;
    }
    return line;
}

bool write_import_answer(int fd, std::string_view path) noexcept {
    try {
        const auto line = format_import_answer(path);
        if (!line) {
            return false;
        }
        ssize_t written = -1;
        do {
            written = ::write(fd, line->data(), line->size());
        } while (written < 0 && errno == EINTR);
        return written >= 0 && static_cast<std::size_t>(written) == line->size();
    } catch (...) {
        return false;
    }
}

std::string read_activity_import_answer(std::string_view output, std::string_view data_folder,
                                        std::string_view folder) noexcept {
    try {
        if (output.empty() || output.size() > kImportAnswerMaxBytes ||
            !is_plain_absolute_path(folder)) {
            return {};
        }
        std::optional<std::string> path;
        try {
            path = answer_path(output);
        } catch (...) {
            return {}; // not JSON, or refused by the schema callback
        }
        if (!path || !is_plain_absolute_path(*path) || !is_inside_folder(*path, folder) ||
            !has_fit_extension(*path)) {
            return {};
        }
        const DirectoryChain folder_chain = open_directory_chain(data_folder, folder);
        const DirectoryChain parent_chain = open_directory_chain(data_folder, parent_of(*path));
        if (folder_chain.empty() || parent_chain.empty()) {
            return {};
        }
        const platform::UniqueFd file = platform::open_entry(
            parent_chain.back().get(), name_of(*path), platform::EntryAccess::attributes);
        const auto info = file ? platform::entry_info(file.get()) : std::nullopt;
        if (!info || !check_disk_object(file.get(), false) || info->size > kImportedFitMaxBytes) {
            return {};
        }
        const std::string folder_final = platform::final_path_of(folder_chain.back().get());
        const std::string file_final = platform::final_path_of(file.get());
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
