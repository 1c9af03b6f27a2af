#pragma once

// The proofs an update must pass before anything is installed: the package's size and SHA-256
// match the release, its Authenticode signature comes from the pinned key, and its installer
// properties name this product and the release's version. The companion program and its helper
// copy, which cannot carry Authenticode, carry a detached CMS signature from the same key beside
// them ("<program>.sig").
//
// Everything reads through descriptors the caller holds, so every check sees the same file.
// None of these shows anything or keeps state; only verify_update_package_file catches
// exceptions (allocation failures).

#include "companion/update/trust.h"
#include "net/update_manifest.h"
#include "platform/signing/code_signing.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vtc {

namespace platform {
class MsiDatabase;
}

inline constexpr std::string_view kProductName = "Velotrace";
// The detached signature beside a program: the program's name followed by this.
inline constexpr std::string_view kSignatureSuffix = ".sig";
// The largest program whose signature is checked.
inline constexpr std::uint64_t kMaxProgramSize = 268435456;

// 64 lower-case hexadecimal digits of the SHA-256 of the bytes; empty when the size is 2^32 or
// more or the hash cannot be computed. Never throws.
std::string package_sha256_hex(const std::uint8_t* data, std::uint64_t size) noexcept;

// The package open at `file` carries an Authenticode signature whose signer's key digest equals
// the pin (any root; see platform/signing/code_signing.h), as `tools` check it.
bool verify_publisher_signature(int file, const UpdateTrust& trust,
                                const platform::AuthenticodeTools& tools = {});

// The program open at `program` is signed by the pinned key, through the detached signature open
// at `signature`.
bool verify_program_signature(int program, int signature, const UpdateTrust& trust);

// The property's value when it has fewer than 256 UTF-16 units (the fixed buffer the installer's
// interface reads into); empty when it is longer, missing, not UTF-8 or unreadable.
std::string read_msi_property(const platform::MsiDatabase& database, std::string_view name);

// The full check of a package open at `file` against the release: a regular file of exactly the
// release's size (more than 0), its SHA-256, the publisher signature, then "UpgradeCode",
// "ProductName" and "ProductVersion" equal to the trusted upgrade code, "Velotrace" and the
// release's version, each exactly. The file is read from its start; `tools` check the signature.
bool verify_update_package(int file, const WindowsUpdateRelease& release, const UpdateTrust& trust,
                           const platform::AuthenticodeTools& tools = {});

// verify_update_package on the regular file `name` of the folder, opened without following a
// link; false on any failure, exceptions included.
bool verify_update_package_file(int folder, std::string_view name,
                                const WindowsUpdateRelease& release,
                                const UpdateTrust& trust) noexcept;

} // namespace vtc
