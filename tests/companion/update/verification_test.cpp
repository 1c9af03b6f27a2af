// The package and program proofs against packages, keys and signatures made at test time.

#include "companion/update/verification.h"
#include "net/hosts.h"
#include "platform/files/file.h"
#include "platform/msi/msi_package.h"
#include "tests/support/temp_dir.h"
#include "tests/support/update_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace vtc;
namespace fs = std::filesystem;

// The upgrade code the trust expects. The fixtures also use a lower-case spelling of it and a copy
// that differs in the last character, and both are refused, so the comparison is exact and
// case-sensitive.
constexpr const char* kUpgradeCode = "{8F3B2A61-5C4D-4E7F-9A0B-1C2D3E4F5A6B}";
// The build number that release_of puts into every release and into its URL.
// TheReleaseMustDescribeThePackageExactly changes only the build field and expects refusal.
constexpr std::int32_t kBuild = 202612011;

// Opens the file read-only with close-on-exec. Callers check the result with ASSERT_TRUE before
// they pass get() to a verifier.
platform::UniqueFd open_file(const fs::path& path) {
    return platform::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

// The build appears twice, in the folder and in the file name. For example, version 1.2.3 with
// build 202612011 gives the path
// /velotrace/1.2.3/build-202612011/Velotrace-1.2.3-build-202612011-windows-x64.msi on
// hosts::kDownloadHost.
std::string canonical_url(const std::string& version, std::int32_t build) {
    const std::string b = std::to_string(build);
    return std::string("https://") + hosts::kDownloadHost + "/velotrace/" + version + "/build-" +
           b + "/Velotrace-" + version + "-build-" + b + "-windows-x64.msi";
}

// Size and SHA-256 come from the bytes on disk, so a release made here always matches its file.
// Any refusal then comes from the package's signature or properties, or from a field a test
// changes afterwards. The default version matches package_spec's ProductVersion.
WindowsUpdateRelease release_of(const fs::path& package, const std::string& version = "1.2.3") {
    const std::vector<std::uint8_t> bytes = test::read_bytes(package);
    WindowsUpdateRelease release;
    release.version = version;
    release.build = kBuild;
    release.package_url = canonical_url(version, kBuild);
    release.package_sha256 = test::sha256_hex_of(bytes);
    release.package_size = bytes.size();
    return release;
}

// The defaults give a package the trust accepts. Each fixture in SetUpTestSuite overrides one
// property. The plug-in file's content is the text the tampering step searches for.
test::MsiSpec package_spec(std::string upgrade_code = kUpgradeCode, std::string name = "Velotrace",
                           std::string version = "1.2.3") {
    test::MsiSpec spec;
    spec.properties = {{"UpgradeCode", std::move(upgrade_code)},
                       {"ProductName", std::move(name)},
                       {"ProductVersion", std::move(version)}};
    spec.files = {{"", "Velodesk", "the companion program"},
                  {"OFX/Plugins", "Velotrace.ofx", "the plug-in"}};
    return spec;
}

// Keys and packages shared by every test of the suite; made once.
class PackageFixtures : public ::testing::Test {
protected:
    // Runs once for the suite. It builds one unsigned package and signs it with both keys. It then
    // builds and signs variants that each differ from good.msi in a single property. The objects
    // live in static pointers until TearDownTestSuite deletes them.
    static void SetUpTestSuite() {
        folder_ = new test::TempDir();
        const fs::path& dir = folder_->path();
        maker_ = new test::SigningKeys(dir, "maker");
        other_ = new test::SigningKeys(dir, "other");
        // Built once and signed twice, so good.msi and other-key.msi hold the same content and
        // differ only in the signing key.
        const fs::path plain = test::build_msi(dir, "plain.msi", package_spec());
        test::sign_msi(plain, *maker_, dir, "good.msi");
        test::sign_msi(plain, *other_, dir, "other-key.msi");
        // The same GUID with lower-case hex letters. The release-matching test expects it to be
        // refused.
        test::sign_msi(test::build_msi(dir, "lower.msi",
                                       package_spec("{8f3b2a61-5c4d-4e7f-9a0b-1c2d3e4f5a6b}")),
                       *maker_, dir, "lower-case-code.msi");
        // The release built for it still says 1.2.3, so a four-part spelling of the same version
        // does not pass.
        test::sign_msi(
            test::build_msi(dir, "four.msi", package_spec(kUpgradeCode, "Velotrace", "1.2.3.0")),
            *maker_, dir, "four-part-version.msi");
        // Three hundred characters is more than the 255 UTF-16 units that read_msi_property
        // returns, as APropertyOf256Utf16UnitsReadsAsEmpty shows. The name therefore reads as
        // empty and cannot match.
        test::sign_msi(
            test::build_msi(dir, "long.msi", package_spec(kUpgradeCode, std::string(300, 'V'))),
            *maker_, dir, "long-name.msi");
        // This name starts with the expected name, and its refusal shows that the name must match
        // whole rather than as a prefix.
        test::sign_msi(
            test::build_msi(dir, "other-name.msi", package_spec(kUpgradeCode, "Velotrace Beta")),
            *maker_, dir, "other-name-signed.msi");
        // One byte of a file's content changed after signing.
        std::vector<std::uint8_t> bytes = test::read_bytes(dir / "good.msi");
        // The bytes are searched for the plug-in's content as plain text, which requires it to be
        // stored uncompressed in the signed file. If it is not found, the ASSERT ends setup.
        const std::string marker = "the plug-in";
        // Finds the first occurrence only. Overwriting it turns the leading 't' into 'T', so the
        // size stays the same and only the content and digest change.
        const auto at = std::search(bytes.begin(), bytes.end(), marker.begin(), marker.end());
        ASSERT_NE(at, bytes.end());
        *at = 'T';
        // Written to a new file, so good.msi keeps its valid signature.
        test::write_bytes(dir / "tampered.msi", bytes);
    }
    // Deletes the three objects SetUpTestSuite allocated.
    static void TearDownTestSuite() {
        delete maker_;
        delete other_;
        delete folder_;
    }

    static fs::path path(const std::string& name) { return folder_->path() / name; }
    // Pins the maker key, so only packages that maker_ signed can pass.
    static UpdateTrust trust() { return {maker_->key_pin, kUpgradeCode}; }

    static test::TempDir* folder_;
    static test::SigningKeys* maker_;
    static test::SigningKeys* other_;
};

// The static members stay null until SetUpTestSuite runs.
test::TempDir* PackageFixtures::folder_ = nullptr;
test::SigningKeys* PackageFixtures::maker_ = nullptr;
test::SigningKeys* PackageFixtures::other_ = nullptr;

TEST(PackageDigest, IsLowerCaseHexAndRefusesFourGibibytes) {
    const std::string abc = "abc";
    // The digest is returned as 64 lower-case hex characters.
    EXPECT_EQ(package_sha256_hex(reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size()),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // A null pointer with zero length is accepted and gives the digest of no input.
    EXPECT_EQ(package_sha256_hex(nullptr, 0),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // Refused before a byte is read.
    EXPECT_EQ(package_sha256_hex(reinterpret_cast<const std::uint8_t*>(abc.data()), 1ULL << 32),
              "");
}

// Every package gets a release computed from its own bytes, so size and digest always agree. Only
// the signing key or a package property can make a case fail.
TEST_F(PackageFixtures, OnlyTheSignedPackageOfThisReleasePasses) {
    struct Case {
        const char* package;
        bool passes;
    };
    const Case cases[] = {
        // The test root is trusted nowhere: the pinned key is what makes it pass.
        {"good.msi", true},
        {"plain.msi", false},
        {"other-key.msi", false},
        {"tampered.msi", false},
        {"lower-case-code.msi", false},
        {"four-part-version.msi", false},
        {"long-name.msi", false},
        {"other-name-signed.msi", false},
    };
    for (const Case& c : cases) {
        // Names the package in any failure reported inside the loop.
        SCOPED_TRACE(c.package);
        const platform::UniqueFd file = open_file(path(c.package));
        ASSERT_TRUE(file);
        EXPECT_EQ(verify_update_package(file.get(), release_of(path(c.package)), trust()),
                  c.passes);
    }
}

TEST_F(PackageFixtures, TheReleaseMustDescribeThePackageExactly) {
    const platform::UniqueFd file = open_file(path("good.msi"));
    const WindowsUpdateRelease good = release_of(path("good.msi"));
    // Confirms the unchanged release passes first, so each refusal below comes from the single
    // field that was altered.
    ASSERT_TRUE(verify_update_package(file.get(), good, trust()));

    WindowsUpdateRelease longer = good;
    // One byte longer and, below, one shorter, with the digest left correct for the real file.
    longer.package_size += 1;
    WindowsUpdateRelease shorter = good;
    shorter.package_size -= 1;
    WindowsUpdateRelease other_digest = good;
    // Swaps the first hex digit between 'a' and 'b', so the digest always differs whatever it
    // started with.
    other_digest.package_sha256[0] = other_digest.package_sha256[0] == 'a' ? 'b' : 'a';
    // Both the version and the URL say 1.2.4, while the package's ProductVersion is 1.2.3.
    WindowsUpdateRelease other_version = release_of(path("good.msi"), "1.2.4");
    WindowsUpdateRelease uninstallable = good;
    // Only the build field changes. The URL still names kBuild.
    uninstallable.build = 29;
    for (const WindowsUpdateRelease* release :
         {&longer, &shorter, &other_digest, &other_version, &uninstallable}) {
        EXPECT_FALSE(verify_update_package(file.get(), *release, trust()));
    }
    // Another pin or another upgrade code refuses the same package.
    EXPECT_FALSE(verify_update_package(file.get(), good, {other_->key_pin, kUpgradeCode}));
    // An upgrade code that differs from kUpgradeCode in its last character.
    EXPECT_FALSE(verify_update_package(
        file.get(), good, {maker_->key_pin, "{8F3B2A61-5C4D-4E7F-9A0B-1C2D3E4F5A6C}"}));

    test::write_bytes(path("empty.msi"), {});
    const platform::UniqueFd empty = open_file(path("empty.msi"));
    WindowsUpdateRelease nothing = good;
    // The size matches the empty file, but the digest is still good.msi's.
    nothing.package_size = 0;
    EXPECT_FALSE(verify_update_package(empty.get(), nothing, trust()));
}

// The pin is compared whole: a pin that shares the first half of the signer's key digest, or
// all of it but one character or its case, is another key.
TEST_F(PackageFixtures, ThePinIsComparedInFull) {
    const std::string pin = maker_->key_pin;
    // A pin is 64 hex characters, the length of a SHA-256 digest. The indices 32 and 63 below rely
    // on this length.
    ASSERT_EQ(pin.size(), 64u);
    // Maps '0' to '1' and every other character to '0', so the result never equals its input.
    const auto flipped = [](char c) { return c == '0' ? '1' : '0'; };
    std::string last_half = pin.substr(0, 32);
    // Keeps the first 32 characters and flips each of the last 32.
    for (std::size_t i = 32; i < 64; ++i) {
        last_half += flipped(pin[i]);
    }
    std::string last_character = pin;
    last_character[63] = flipped(pin[63]);
    std::string upper_case = pin;
    // Subtracting 32 turns 'a' through 'f' into 'A' through 'F'. Digits stay as they are.
    std::transform(upper_case.begin(), upper_case.end(), upper_case.begin(),
                   [](char c) { return c >= 'a' && c <= 'f' ? static_cast<char>(c - 32) : c; });
    // A pin made only of digits would be unchanged by upper-casing, and that case would then test
    // nothing.
    ASSERT_NE(upper_case, pin) << "a digest of digits only";
    struct Case {
        const char* name;
        std::string pin;
        bool passes;
    };
    const Case cases[] = {
        {"the signer's digest", pin, true},
        {"the last half differs", last_half, false},
        {"the last character differs", last_character, false},
        {"the first half alone", pin.substr(0, 32), false},
        {"one character short", pin.substr(0, 63), false},
        {"one character more", pin + "0", false},
        {"upper case", upper_case, false},
    };
    const platform::UniqueFd package = open_file(path("good.msi"));
    const fs::path program = path("pinned-program");
    // Small content that begins like an ELF header. It gives the detached signature something to
    // cover, so the pin is also checked on the program path.
    test::write_bytes(program, {0x7F, 'E', 'L', 'F', 2, 1, 1, 0, 'p', 'i', 'n'});
    test::sign_detached(program, *maker_, path("pinned-program.sig"));
    const platform::UniqueFd program_fd = open_file(program);
    const platform::UniqueFd signature_fd = open_file(path("pinned-program.sig"));
    // Each pin goes through the publisher check, the full package check and the program check. The
    // same comparison must hold on all three paths.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const UpdateTrust pinned{c.pin, kUpgradeCode};
        EXPECT_EQ(verify_publisher_signature(package.get(), pinned), c.passes);
        EXPECT_EQ(verify_update_package(package.get(), release_of(path("good.msi")), pinned),
                  c.passes);
        EXPECT_EQ(verify_program_signature(program_fd.get(), signature_fd.get(), pinned), c.passes);
    }
}

TEST_F(PackageFixtures, APropertyOf256Utf16UnitsReadsAsEmpty) {
    test::MsiSpec spec;
    // Concatenates count copies of unit, for example ("ab", 2) gives "abab".
    const auto repeat = [](const std::string& unit, int count) {
        std::string text;
        for (int i = 0; i < count; ++i) {
            text += unit;
        }
        return text;
    };
    // A property of 255 accented characters is 510 bytes and still reads back, while 256
    // characters is 512 bytes and reads as empty. The limit therefore counts UTF-16 units rather
    // than bytes.
    spec.properties = {{"Ascii255", std::string(255, 'a')},
                       {"Ascii256", std::string(256, 'a')},
                       // Two bytes each in UTF-8, one UTF-16 unit each.
                       {"Accented255", repeat("\xC3\xA9", 255)},
                       {"Accented256", repeat("\xC3\xA9", 256)}};
    const fs::path package = test::build_msi(folder_->path(), "lengths.msi", spec);
    const platform::UniqueFd file = open_file(package);
    const auto database = platform::MsiDatabase::open_read_only(file.get());
    ASSERT_TRUE(database);
    EXPECT_EQ(read_msi_property(*database, "Ascii255"), std::string(255, 'a'));
    EXPECT_EQ(read_msi_property(*database, "Ascii256"), "");
    EXPECT_EQ(read_msi_property(*database, "Accented255"), repeat("\xC3\xA9", 255));
    EXPECT_EQ(read_msi_property(*database, "Accented256"), "");
    // A missing property also reads as "", so an empty result cannot tell an absent property from
    // an overlong one.
    EXPECT_EQ(read_msi_property(*database, "Missing"), "");
    // Only plain names reach the query.
    EXPECT_EQ(read_msi_property(*database, "Ascii255' OR '1'='1"), "");
}

TEST_F(PackageFixtures, AProgramPassesOnlyWithADetachedSignatureOfThePinnedKey) {
    const fs::path program = path("Velodesk");
    test::write_bytes(program, {0x7F, 'E', 'L', 'F', 2, 1, 1, 0, 'p', 'r', 'o', 'g'});
    test::sign_detached(program, *maker_, path("Velodesk.sig"));
    test::sign_detached(program, *other_, path("Velodesk.other.sig"));
    const fs::path changed = path("Velodesk.changed");
    // Differs from the signed program only in its last byte, 'g' changed to 'G'.
    test::write_bytes(changed, {0x7F, 'E', 'L', 'F', 2, 1, 1, 0, 'p', 'r', 'o', 'G'});
    // Five bytes that are not a signature over the program.
    test::write_bytes(path("garbage.sig"), {0x30, 0x03, 0x02, 0x01, 0x00});

    struct Case {
        const char* name;
        fs::path program;
        fs::path signature;
        bool passes;
    };
    const Case cases[] = {
        {"signed", program, path("Velodesk.sig"), true},
        {"another key", program, path("Velodesk.other.sig"), false},
        {"program changed", changed, path("Velodesk.sig"), false},
        {"not a signature", program, path("garbage.sig"), false},
        {"an installer signature", program, path("good.msi"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both files are reopened for each case, so every call reads from offset 0.
        const platform::UniqueFd program_fd = open_file(c.program);
        const platform::UniqueFd signature_fd = open_file(c.signature);
        EXPECT_EQ(verify_program_signature(program_fd.get(), signature_fd.get(), trust()),
                  c.passes);
    }
}

} // namespace
