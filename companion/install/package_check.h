#pragma once

// The package installer's check of the bytes it was handed, done where parsing them can do no
// harm: signature tools and the installer database read the package in a child that has given
// up the superuser's rights (platform/unprivileged_child.h) and holds only the sealed copy. It
// runs the whole verification (size, SHA-256, the pinned signature, the installer properties) and
// reads the product code, and answers with its verdict and the digest of what it read:
//
//   VTC-PACKAGE-VERDICT-1 LF "passed" TAB sha256 TAB product code LF
//   VTC-PACKAGE-VERDICT-1 LF "refused" LF
//
// The privileged side believes a passed verdict only for the digest of its own copy and of the
// release, and only then writes anything.

#include "companion/update/trust.h"
#include "net/update_manifest.h"
#include "platform/app_data.h"
#include "platform/unprivileged_child.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vtc {

struct PackageVerdict {
    bool passed = false;
    std::string sha256;       // passed: 64 lower-case hexadecimal digits
    std::string product_code; // passed: a GUID in registry form
};

// The answer's text; a refusal for a passed verdict whose digest or product code breaks its rule.
std::string format_package_verdict(const PackageVerdict& verdict);
// The verdict of an answer; none for anything but one of the two forms exactly.
std::optional<PackageVerdict> parse_package_verdict(std::string_view text);

// What the child does with the package open at `fd`: the full verification, then the product
// code and the digest. Never throws.
PackageVerdict check_package(int fd, const WindowsUpdateRelease& release,
                             const UpdateTrust& trust) noexcept;

// The product code of the sealed package open at `sealed_fd` when the child checked it and passed
// it: a passed verdict whose digest is the release's and that of the bytes at `sealed_fd`. None
// for a refusal, a failed child or any other answer. Never throws.
std::optional<std::string> checked_product_code(platform::UnprivilegedRunner& checker,
                                                int sealed_fd, const WindowsUpdateRelease& release,
                                                const UpdateTrust& trust) noexcept;

// The user the child runs as: the one who asked for the elevation (PKEXEC_UID, decimal, not the
// superuser), else `fallback`.
std::uint32_t package_check_uid(const char* pkexec_uid, std::uint32_t fallback) noexcept;

// The runner of the installer program's check: the user of package_check_uid, with nobody's
// account as the fallback.
std::unique_ptr<platform::UnprivilegedRunner>
make_package_checker(const platform::EnvironmentLookup& environment);

} // namespace vtc
