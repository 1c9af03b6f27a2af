#pragma once

// The package installer's check of the bytes it was handed, done where nothing else can steer it
// and parsing them can do no harm: signature tools, the installer database and the extraction
// read the package in a child that holds only the sealed copy and a folder of its own, under an
// id no account and no other process has (platform/process/unprivileged_child.h). It runs the whole
// verification (size, SHA-256, the pinned signature, the installer properties), reads the product
// code, extracts the package's files into its folder, and answers with its verdict and the digest
// of what it read:
//
//   VTC-PACKAGE-VERDICT-1 LF "passed" TAB sha256 TAB product code LF
//   VTC-PACKAGE-VERDICT-1 LF "refused" LF
//
// The privileged side believes a passed verdict only for the digest of its own copy and of the
// release, and only then stages the extracted files: folders and regular files of the child's id,
// nothing else, copied as its own.

#include "companion/update/trust.h"
#include "net/update_manifest.h"
#include "platform/process/unprivileged_child.h"
#include "platform/signing/code_signing.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vtc {

namespace platform {
class FolderUpdate;
}

struct PackageVerdict {
    bool passed = false;
    std::string sha256;       // passed: 64 lower-case hexadecimal digits
    std::string product_code; // passed: a GUID in registry form
};

// The programs the check runs; tests give their own.
struct PackageTools {
    platform::AuthenticodeTools signing;
    std::string msiextract = "/usr/bin/msiextract";
};

// The folder of the child's folder that receives the package's files.
inline constexpr std::string_view kExtractedFilesFolder = "files";

// The answer's text; a refusal for a passed verdict whose digest or product code breaks its rule.
std::string format_package_verdict(const PackageVerdict& verdict);
// The verdict of an answer; none for anything but one of the two forms exactly.
std::optional<PackageVerdict> parse_package_verdict(std::string_view text);

// What the child does with the package open at `fd` and its folder open at `folder`: the full
// verification, the product code and the digest, then the package's files extracted into
// kExtractedFilesFolder of the folder (a package whose files cannot be extracted is refused).
// Never throws.
PackageVerdict check_package(int fd, int folder, const WindowsUpdateRelease& release,
                             const UpdateTrust& trust, const PackageTools& tools = {}) noexcept;

// Checks the sealed package open at `sealed_fd` in a child (its folder made in the update's work
// folder) and, when the child passed it, stages the files it extracted. The product code when the
// verdict passed for the release's digest and that of the bytes at `sealed_fd`, and the files are
// staged. None for a refusal, a failed child, any other answer, or files that cannot be staged.
// Never throws.
std::optional<std::string> check_and_stage_package(platform::UnprivilegedRunner& checker,
                                                   int sealed_fd, platform::FolderUpdate& update,
                                                   const WindowsUpdateRelease& release,
                                                   const UpdateTrust& trust,
                                                   const PackageTools& tools = {}) noexcept;

// The runner of the installer program's check.
std::unique_ptr<platform::UnprivilegedRunner> make_package_checker();

} // namespace vtc
