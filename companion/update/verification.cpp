/*
 * Decides whether a package file or a program may be trusted, using SHA-256 hex digests of bounded
 * byte ranges, signer keys compared with the pinned digest, and MSI properties limited to the
 * installer interface's buffer size. verify_update_package checks in a fixed order: file kind and
 * size, full-content digest, Authenticode signer, then the database properties. The first failure
 * returns false.
 */
#include "companion/update/verification.h"

#include "platform/crypto/crypto.h"
#include "platform/encoding/utf8.h"
#include "platform/files/file.h"
#include "platform/files/private_files.h"
#include "platform/msi/msi_package.h"
#include "platform/signing/code_signing.h"

namespace vtc {

namespace {

constexpr std::uint64_t kHashLimit = 1ULL << 32;
constexpr std::size_t kPropertyUnits = 256; // the installer interface's buffer, in UTF-16 units

// UTF-16 units of strict UTF-8 text; none when it is not.
std::optional<std::size_t> utf16_length(std::string_view text) {
    std::size_t units = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        char32_t code_point = 0;
        if (!platform::decode_utf8_char(text, pos, code_point)) {
            return std::nullopt;
        }
        // Code points from U+10000 take a surrogate pair: a four-byte character counts 2 units,
        // while "é" counts 1.
        units += code_point >= 0x10000 ? 2 : 1;
    }
    return units;
}

bool key_matches_pin(const platform::SignerKey& key, const UpdateTrust& trust) {
    // A hashing failure gives an empty digest, which this first test rejects whatever the pin
    // holds.
    const std::string digest = package_sha256_hex(key.data(), key.size());
    return !digest.empty() && digest == trust.publisher_key_sha256;
}

} // namespace

std::string package_sha256_hex(const std::uint8_t* data, std::uint64_t size) noexcept {
    try {
        // At 2^32 bytes or more, or with null data and a nonzero size, the digest is empty.
        if (size >= kHashLimit || (data == nullptr && size != 0)) {
            return {};
        }
        return platform::sha256_hex({data, static_cast<std::size_t>(size)});
    } catch (...) {
        return {};
    }
}

bool verify_publisher_signature(int file, const UpdateTrust& trust,
                                const platform::AuthenticodeTools& tools) {
    const auto key = platform::authenticode_signer_key(file, tools);
    return key && key_matches_pin(*key, trust);
}

bool verify_program_signature(int program, int signature, const UpdateTrust& trust) {
    const auto key = platform::detached_signature_signer_key(program, signature, kMaxProgramSize);
    return key && key_matches_pin(*key, trust);
}

std::string read_msi_property(const platform::MsiDatabase& database, std::string_view name) {
    const std::optional<std::string> value = database.property(name);
    if (!value) {
        return {};
    }
    const auto units = utf16_length(*value);
    // A value of 256 UTF-16 units or more, or one that is not strict UTF-8, reads as empty, the
    // same as a missing property.
    if (!units || *units >= kPropertyUnits) {
        return {};
    }
    return *value;
}

bool verify_update_package(int file, const WindowsUpdateRelease& release, const UpdateTrust& trust,
                           const platform::AuthenticodeTools& tools) {
    platform::FileInfo info;
    if (file < 0 || !platform::file_info(file, info) || !info.regular) {
        return false;
    }
    if (!is_installable_release(release)) {
        return false;
    }
    const std::uint64_t size = info.size;
    // The size must be nonzero and equal the announced size before anything is read.
    if (size == 0 || size != release.package_size) {
        return false;
    }
    {
        // The whole file is read in one call at offset 0; the buffer is freed before the signature
        // check.
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
        if (platform::read_at(file, 0, bytes.data(), bytes.size()) !=
            static_cast<std::int64_t>(size)) {
            return false;
        }
        if (package_sha256_hex(bytes.data(), bytes.size()) != release.package_sha256) {
            return false;
        }
    }
    if (!verify_publisher_signature(file, trust, tools)) {
        return false;
    }
    const std::unique_ptr<platform::MsiDatabase> database =
        platform::MsiDatabase::open_read_only(file);
    if (!database) {
        return false;
    }
    // An empty upgrade code is refused outright; the three properties must match exactly, case
    // included.
    return !trust.upgrade_code.empty() &&
           read_msi_property(*database, "UpgradeCode") == trust.upgrade_code &&
           read_msi_property(*database, "ProductName") == kProductName &&
           read_msi_property(*database, "ProductVersion") == release.version;
}

bool verify_update_package_file(int folder, std::string_view name,
                                const WindowsUpdateRelease& release,
                                const UpdateTrust& trust) noexcept {
    try {
        // Opens the name within the folder descriptor; any exception becomes false.
        const platform::UniqueFd file = platform::open_regular_file_in(folder, name);
        return file && verify_update_package(file.get(), release, trust);
    } catch (...) {
        return false;
    }
}

} // namespace vtc
