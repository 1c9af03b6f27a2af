/*
 * Backs MsiDatabase with a libmsi database handle and runs msiextract to extract files. Opening
 * turns the descriptor into a path for libmsi. Property lookups build an SQL query from a checked
 * name, fetch the first row and copy its first field. Small RAII helpers release GObject
 * references and GErrors.
 */
#include "platform/msi/msi_package.h"

#include "platform/files/private_files.h"
#include "platform/process/process_spawn.h"

#include <libmsi.h>

namespace vtc::platform {
namespace {

struct ObjectUnref {
    // Deleter for unique_ptr that drops one GObject reference and skips null.
    void operator()(gpointer object) const {
        if (object != nullptr) {
            g_object_unref(object);
        }
    }
};

// Owns the GError that a libmsi call may fill through &error, and frees it at scope exit.
struct ErrorFree {
    GError* error = nullptr;
    ~ErrorFree() {
        if (error != nullptr) {
            g_error_free(error);
        }
    }
};

// The name is spliced into a quoted SQL literal, so only 1 to 72 letters, digits, '_' and '.'
// pass. No quote can close the literal early.
bool is_plain_name(std::string_view name) {
    if (name.empty() || name.size() > 72) {
        return false;
    }
    for (const char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == '.';
        if (!ok) {
            return false;
        }
    }
    return true;
}

} // namespace

struct MsiDatabase::Impl {
    std::unique_ptr<LibmsiDatabase, ObjectUnref> database;
};

MsiDatabase::MsiDatabase(std::unique_ptr<Impl> impl) noexcept : impl_(std::move(impl)) {}

MsiDatabase::~MsiDatabase() = default;

std::unique_ptr<MsiDatabase> MsiDatabase::open_read_only(int fd) noexcept {
    try {
        if (fd < 0) {
            return nullptr;
        }
        ErrorFree error;
        // libmsi opens by name: the descriptor's own name reaches the very file held.
        LibmsiDatabase* database = libmsi_database_new(
            descriptor_path(fd).c_str(), LIBMSI_DB_FLAGS_READONLY, nullptr, &error.error);
        if (database == nullptr) {
            return nullptr;
        }
        auto impl = std::make_unique<Impl>();
        impl->database.reset(database);
        return std::unique_ptr<MsiDatabase>(new MsiDatabase(std::move(impl)));
    } catch (...) {
        return nullptr;
    }
}

std::optional<std::string> MsiDatabase::property(std::string_view name) const noexcept {
    try {
        if (!is_plain_name(name)) {
            return std::nullopt;
        }
        const std::string query =
            "SELECT `Value` FROM `Property` WHERE `Property`='" + std::string(name) + "'";
        ErrorFree error;
        std::unique_ptr<LibmsiQuery, ObjectUnref> view(
            libmsi_query_new(impl_->database.get(), query.c_str(), &error.error));
        // A failed query or execution gives no value; ErrorFree frees any GError that was set.
        if (!view || !libmsi_query_execute(view.get(), nullptr, &error.error)) {
            return std::nullopt;
        }
        std::unique_ptr<LibmsiRecord, ObjectUnref> record(
            libmsi_query_fetch(view.get(), &error.error));
        std::optional<std::string> value;
        // Only the first row is read, and field 1 is the selected Value column. No row means no
        // value.
        if (record) {
            gchar* text = libmsi_record_get_string(record.get(), 1);
            if (text != nullptr) {
                value = std::string(text);
                g_free(text);
            }
        }
        libmsi_query_close(view.get(), nullptr);
        return value;
    } catch (...) {
        return std::nullopt;
    }
}

bool extract_msi_files(int package_fd, int folder_fd, std::chrono::milliseconds limit,
                       const std::string& msiextract) noexcept {
    try {
        if (package_fd < 0 || folder_fd < 0) {
            return false;
        }
        ProcessSpec spec;
        spec.program = msiextract;
        // The arguments name descriptors 3 and 4, so they rely on run_tool placing inherited_fds
        // there in the listed order: the package as 3, and the folder as 4 for -C.
        spec.arguments = {"msiextract", "-C", "/proc/self/fd/4", "/proc/self/fd/3"};
        spec.inherited_fds = {package_fd, folder_fd};
        return run_tool(spec, limit);
    } catch (...) {
        return false;
    }
}

} // namespace vtc::platform
