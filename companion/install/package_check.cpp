#include "companion/install/package_check.h"

#include "companion/install/helper.h"
#include "companion/install/installed_products.h"
#include "companion/update/verification.h"
#include "platform/file.h"
#include "platform/msi_package.h"

#include <vector>

namespace vtc {

namespace {

constexpr std::string_view kVerdictHeader = "VTC-PACKAGE-VERDICT-1\n";
constexpr std::string_view kPassed = "passed\t";
constexpr std::string_view kRefused = "refused\n";
constexpr std::size_t kMaxAnswer = 256;
constexpr auto kCheckLimit = std::chrono::minutes(10);
// Whoever else the child may run as: nobody's ids where the user database has no such account.
constexpr platform::UserIds kNobody{65534, 65534};
constexpr std::uint64_t kLargestUid = 4294967294; // 4294967295 is no user

bool is_digest_text(std::string_view text) {
    if (text.size() != 64) {
        return false;
    }
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

// The SHA-256 of the whole file open at `fd` (at most the largest download); empty when it
// cannot be read.
std::string digest_of(int fd) {
    platform::FileInfo info;
    if (!platform::file_info(fd, info) || !info.regular || info.size > kMaxDownloadSize) {
        return {};
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.size));
    if (platform::read_at(fd, 0, bytes.data(), bytes.size()) !=
        static_cast<std::int64_t>(bytes.size())) {
        return {};
    }
    return package_sha256_hex(bytes.data(), bytes.size());
}

} // namespace

std::string format_package_verdict(const PackageVerdict& verdict) {
    std::string text(kVerdictHeader);
    if (!verdict.passed || !is_digest_text(verdict.sha256) ||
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
    if (text == kRefused) {
        return PackageVerdict{};
    }
    // "passed" TAB 64 digits TAB 38-character GUID LF
    constexpr std::size_t kDigestAt = kPassed.size();
    constexpr std::size_t kCodeAt = kDigestAt + 64 + 1;
    if (text.size() != kCodeAt + 38 + 1 || text.substr(0, kPassed.size()) != kPassed ||
        text[kCodeAt - 1] != '\t' || text.back() != '\n') {
        return std::nullopt;
    }
    PackageVerdict verdict{true, std::string(text.substr(kDigestAt, 64)),
                           std::string(text.substr(kCodeAt, 38))};
    if (!is_digest_text(verdict.sha256) || !is_registry_guid(verdict.product_code)) {
        return std::nullopt;
    }
    return verdict;
}

PackageVerdict check_package(int fd, const WindowsUpdateRelease& release,
                             const UpdateTrust& trust) noexcept {
    try {
        if (!verify_update_package(fd, release, trust)) {
            return {};
        }
        const std::unique_ptr<platform::MsiDatabase> database =
            platform::MsiDatabase::open_read_only(fd);
        PackageVerdict verdict;
        verdict.product_code = database ? read_msi_property(*database, "ProductCode") : "";
        verdict.sha256 = digest_of(fd);
        verdict.passed = is_registry_guid(verdict.product_code) && !verdict.sha256.empty();
        return verdict;
    } catch (...) {
        return {};
    }
}

std::optional<std::string> checked_product_code(platform::UnprivilegedRunner& checker,
                                                int sealed_fd, const WindowsUpdateRelease& release,
                                                const UpdateTrust& trust) noexcept {
    try {
        const std::optional<std::string> answer = checker.run(
            sealed_fd,
            [&release, &trust](int fd) {
                return format_package_verdict(check_package(fd, release, trust));
            },
            kMaxAnswer);
        const std::optional<PackageVerdict> verdict =
            answer ? parse_package_verdict(*answer) : std::nullopt;
        // The verdict is about these bytes and this release, or about nothing.
        if (!verdict || !verdict->passed || verdict->sha256 != release.package_sha256 ||
            verdict->sha256 != digest_of(sealed_fd)) {
            return std::nullopt;
        }
        return verdict->product_code;
    } catch (...) {
        return std::nullopt;
    }
}

std::uint32_t package_check_uid(const char* pkexec_uid, std::uint32_t fallback) noexcept {
    std::uint64_t uid = 0;
    if (pkexec_uid == nullptr || !parse_decimal_argument(pkexec_uid, kLargestUid, uid)) {
        return fallback; // unset, not a number, or the superuser's 0
    }
    return static_cast<std::uint32_t>(uid);
}

std::unique_ptr<platform::UnprivilegedRunner>
make_package_checker(const platform::EnvironmentLookup& environment) {
    const platform::UserIds nobody = platform::account_ids("nobody").value_or(kNobody);
    const std::uint32_t uid = package_check_uid(environment("PKEXEC_UID"), nobody.uid);
    platform::UserIds ids =
        uid == nobody.uid ? nobody : platform::account_ids(uid).value_or(nobody);
    if (ids.gid == 0) {
        ids = nobody; // a user whose group is the superuser's would keep that group's rights
    }
    return platform::make_unprivileged_runner(ids, kCheckLimit);
}

} // namespace vtc
