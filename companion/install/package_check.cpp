/*
 * Runs the package check on two sides of a process boundary. In the child, check_package verifies
 * the sealed copy, reads ProductCode, hashes the bytes and extracts the files into its own folder,
 * and format_package_verdict turns that result into the child's one answer. On the privileged
 * side, check_and_stage_package runs this through the UnprivilegedRunner and parses the answer
 * with parse_package_verdict. It then compares the digest with the release and with its own hash
 * of the sealed bytes, and only after that stages the extracted folder into the FolderUpdate. A
 * failure on either side yields a refusal or none, never an exception.
 */
#include "companion/install/package_check.h"

#include "companion/install/installed_products.h"
#include "companion/update/package.h"
#include "companion/update/verification.h"
#include "platform/encoding/hex.h"
#include "platform/files/file.h"
#include "platform/files/folder_update.h"
#include "platform/files/private_files.h"
#include "platform/msi/msi_package.h"

#include <vector>

namespace vtc {

namespace {

constexpr std::string_view kVerdictHeader = "VTC-PACKAGE-VERDICT-1\n";
constexpr std::string_view kPassed = "passed\t";
constexpr std::string_view kRefused = "refused\n";
// A passed answer is 22 header bytes plus 7 + 64 + 1 + 38 + 1 = 111, so 133 bytes in all, within
// this bound given to checker.run.
constexpr std::size_t kMaxAnswer = 256;
// The whole check, extraction included.
constexpr auto kCheckLimit = std::chrono::minutes(10);

// The SHA-256 of the whole file open at `fd` (at most the largest download); empty when it
// cannot be read.
std::string digest_of(int fd) {
    platform::FileInfo info;
    // Anything but a regular file, or one larger than kMaxDownloadSize, gives empty, which bounds
    // the vector below.
    if (!platform::file_info(fd, info) || !info.regular || info.size > kMaxDownloadSize) {
        return {};
    }
    // The whole file is read at offset 0, so the digest does not depend on the descriptor's
    // current position.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.size));
    // A short read counts as unreadable rather than hashing only a prefix.
    if (platform::read_at(fd, 0, bytes.data(), bytes.size()) !=
        static_cast<std::int64_t>(bytes.size())) {
        return {};
    }
    return package_sha256_hex(bytes.data(), bytes.size());
}

} // namespace

std::string format_package_verdict(const PackageVerdict& verdict) {
    std::string text(kVerdictHeader);
    // A passed verdict with a bad digest or product code goes out as a refusal, so the child never
    // sends a passed answer the parser would reject.
    if (!verdict.passed || !platform::is_sha256_hex(verdict.sha256) ||
        !is_registry_guid(verdict.product_code)) {
        return text + std::string(kRefused);
    }
    return text + std::string(kPassed) + verdict.sha256 + "\t" + verdict.product_code + "\n";
}

std::optional<PackageVerdict> parse_package_verdict(std::string_view text) {
    if (text.substr(0, kVerdictHeader.size()) != kVerdictHeader) {
        return std::nullopt;
    }
    text.remove_prefix(kVerdictHeader.size());
    // Only the exact refusal text gives the default verdict, whose passed is false; any other text
    // after the header must match the passed form below.
    if (text == kRefused) {
        return PackageVerdict{};
    }
    // "passed" TAB 64 digits TAB 38-character GUID LF
    constexpr std::size_t kDigestAt = kPassed.size();
    // kDigestAt is 7 and kCodeAt is 7 + 64 + 1 = 72, so the text after the header must be 72 + 38
    // + 1 = 111 bytes.
    constexpr std::size_t kCodeAt = kDigestAt + 64 + 1;
    // Only the fixed bytes are checked here: the TAB before the digest is part of kPassed, and the
    // digest and GUID are checked once copied.
    if (text.size() != kCodeAt + 38 + 1 || text.substr(0, kPassed.size()) != kPassed ||
        text[kCodeAt - 1] != '\t' || text.back() != '\n') {
        return std::nullopt;
    }
    PackageVerdict verdict{true, std::string(text.substr(kDigestAt, 64)),
                           std::string(text.substr(kCodeAt, 38))};
    if (!platform::is_sha256_hex(verdict.sha256) || !is_registry_guid(verdict.product_code)) {
        return std::nullopt;
    }
    return verdict;
}

PackageVerdict check_package(int fd, int folder, const WindowsUpdateRelease& release,
                             const UpdateTrust& trust, const PackageTools& tools) noexcept {
    try {
        // A copy of the signing tools, pointed at the child's own folder for scratch work, so
        // `tools` itself stays unchanged.
        platform::AuthenticodeTools signing = tools.signing;
        signing.scratch_folder = folder;
        if (!verify_update_package(fd, release, trust, signing)) {
            return {};
        }
        const std::unique_ptr<platform::MsiDatabase> database =
            platform::MsiDatabase::open_read_only(fd);
        PackageVerdict verdict;
        // A database that cannot be opened leaves the code empty, which fails the GUID check
        // below.
        verdict.product_code = database ? read_msi_property(*database, "ProductCode") : "";
        // Taken from the same descriptor that was verified, and sent back so the parent can
        // compare it with its own.
        verdict.sha256 = digest_of(fd);
        if (!is_registry_guid(verdict.product_code) || verdict.sha256.empty()) {
            return {};
        }
        const platform::UniqueFd files_folder =
            platform::make_private_folder_in(folder, kExtractedFilesFolder);
        // Extraction comes last and is given kCheckLimit; a package that verified but cannot be
        // extracted is refused as a whole.
        if (!files_folder ||
            !platform::extract_msi_files(fd, files_folder.get(), kCheckLimit, tools.msiextract)) {
            return {};
        }
        verdict.passed = true;
        return verdict;
    } catch (...) {
        return {};
    }
}

std::optional<std::string> check_and_stage_package(platform::UnprivilegedRunner& checker,
                                                   int sealed_fd, platform::FolderUpdate& update,
                                                   const WindowsUpdateRelease& release,
                                                   const UpdateTrust& trust,
                                                   const PackageTools& tools) noexcept {
    try {
        // The lambda runs in the child with the sealed descriptor and a folder made in
        // update.work(); only its text answer comes back.
        const std::optional<platform::ChildResult> result = checker.run(
            sealed_fd, update.work(),
            [&release, &trust, &tools](int fd, int folder) {
                return format_package_verdict(check_package(fd, folder, release, trust, tools));
            },
            kMaxAnswer);
        // A missing result, from a failed child, gives no verdict and so none.
        const std::optional<PackageVerdict> verdict =
            result ? parse_package_verdict(result->answer) : std::nullopt;
        // The verdict is about these bytes and this release, or about nothing.
        if (!verdict || !verdict->passed || verdict->sha256 != release.package_sha256 ||
            verdict->sha256 != digest_of(sealed_fd)) {
            return std::nullopt;
        }
        // What the child extracted, as its own: nothing else took part, and nothing else can
        // change it now.
        const platform::UniqueFd files_folder =
            platform::open_folder_in(result->folder.get(), kExtractedFilesFolder);
        if (!files_folder || !update.stage_copy(files_folder.get(), result->owner)) {
            return std::nullopt;
        }
        // Already checked as a GUID by the parser; the installer records it as the product code.
        return verdict->product_code;
    } catch (...) {
        return std::nullopt;
    }
}

std::unique_ptr<platform::UnprivilegedRunner> make_package_checker() {
    // The same ten-minute limit used for extraction is given to the runner.
    return platform::make_unprivileged_runner(kCheckLimit);
}

} // namespace vtc
