// What the installer's check answers and how it is read back, and the rule by which a release may
// replace what is installed.

#include "companion/install/installer.h"
#include "companion/install/package_check.h"
#include "net/hosts.h"

#include <gtest/gtest.h>

namespace {

using namespace vtc;

constexpr const char* kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr const char* kCode = "{2D7C9E41-3B5A-4F68-8C1D-0E9F7A6B5C43}";

TEST(PackageVerdict, APassAndARefusalComeBackAsTheyWent) {
    const std::string header = "VTC-PACKAGE-VERDICT-1\n";
    const std::string passed = format_package_verdict({true, kDigest, kCode});
    EXPECT_EQ(passed, header + "passed\t" + kDigest + "\t" + kCode + "\n");
    const auto back = parse_package_verdict(passed);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->passed);
    EXPECT_EQ(back->sha256, kDigest);
    EXPECT_EQ(back->product_code, kCode);

    const std::string refused = format_package_verdict({});
    EXPECT_EQ(refused, header + "refused\n");
    const auto no = parse_package_verdict(refused);
    ASSERT_TRUE(no);
    EXPECT_FALSE(no->passed);

    // A pass that cannot be stated goes out as a refusal.
    EXPECT_EQ(format_package_verdict({true, "", kCode}), refused);
    EXPECT_EQ(format_package_verdict({true, kDigest, "{bad}"}), refused);
}

TEST(PackageVerdict, AnythingElseIsNoVerdict) {
    const std::string header = "VTC-PACKAGE-VERDICT-1\n";
    const std::string pass = std::string("passed\t") + kDigest + "\t" + kCode + "\n";
    const std::string upper_digest = [] {
        std::string digest = kDigest;
        digest[10] = 'A';
        return digest;
    }();
    for (const std::string& text : {
             std::string(),
             pass,
             "VTC-PACKAGE-VERDICT-2\n" + pass,
             header,
             header + "passed\n",
             header + "refused",
             header + "refused\n\n",
             header + pass + "x",
             header + pass.substr(0, pass.size() - 1),
             header + "passed\t" + upper_digest + "\t" + kCode + "\n",
             header + "passed\t" + std::string(kDigest).substr(1) + "0\t" + kCode + "x\n",
             header + "passed " + kDigest + "\t" + kCode + "\n",
             header + "passed\t" + kDigest + " " + kCode + "\n",
             header + "passed\t" + kDigest + "\t{2d7c9e41-3b5a-4f68-8c1d-0e9f7a6b5c43}\n",
             header + "passed\t" + kDigest + "\t" + kCode + "\r\n",
         }) {
        EXPECT_FALSE(parse_package_verdict(text)) << text;
    }
}

// A release of version and build, as the installer's command line gives it.
WindowsUpdateRelease release(const std::string& version, std::int32_t build) {
    WindowsUpdateRelease r;
    r.version = version;
    r.build = build;
    return r;
}

TEST(ReleaseOrder, OnlyANewerReleaseReplacesTheInstalledOne) {
    const std::string upgrade = "{8F3B2A61-5C4D-4E7F-9A0B-1C2D3E4F5A6B}";
    const std::string other_upgrade = "{8F3B2A61-5C4D-4E7F-9A0B-1C2D3E4F5A6C}";
    const InstalledProduct recorded{upgrade, kCode, "1.2.4", 202612011};
    const InstalledProduct without_build{upgrade, kCode, "1.2.4", 0};
    struct Case {
        const char* name;
        std::vector<InstalledProduct> installed;
        WindowsUpdateRelease release;
        bool newer;
    };
    const Case cases[] = {
        {"nothing installed", {}, release("1.2.3", 202612011), true},
        {"a newer version and build", {recorded}, release("1.2.5", 202612021), true},
        {"the same version, a newer build", {recorded}, release("1.2.4", 202612012), true},
        {"the same version and build", {recorded}, release("1.2.4", 202612011), false},
        {"the same version, an older build", {recorded}, release("1.2.4", 202612010), false},
        {"an older version and build", {recorded}, release("1.2.3", 202612001), false},
        // The build is only what the caller says: it never outweighs the signed version.
        {"an older version under a newer build", {recorded}, release("1.2.3", 202612021), false},
        {"a newer version under an older build", {recorded}, release("1.2.5", 202612001), true},
        {"a newer version over a made-up largest build",
         {{upgrade, kCode, "1.3.0", 2147483647}},
         release("1.4.0", 202612011),
         true},
        {"the same version over a made-up largest build",
         {{upgrade, kCode, "1.3.0", 2147483647}},
         release("1.3.0", 2147483647),
         false},
        // Numbers, not text: 1.10.0 is newer than 1.9.0, 1.2.10 than 1.2.9.
        {"1.10.0 over 1.9.0", {{upgrade, kCode, "1.9.0", 5}}, release("1.10.0", 6), true},
        {"1.9.0 over 1.10.0", {{upgrade, kCode, "1.10.0", 5}}, release("1.9.0", 6), false},
        {"1.2.10 over 1.2.9", {{upgrade, kCode, "1.2.9", 5}}, release("1.2.10", 6), true},
        {"2.0.0 over 1.999.999", {{upgrade, kCode, "1.999.999", 5}}, release("2.0.0", 6), true},
        // A record of an older installer has no build: the version decides.
        {"no build recorded, a newer version", {without_build}, release("1.2.5", 30), true},
        {"no build recorded, the same version",
         {without_build},
         release("1.2.4", 202612099),
         false},
        {"no build recorded, an older version",
         {without_build},
         release("1.2.3", 202612099),
         false},
        {"another product's newer version",
         {{other_upgrade, kCode, "9.9.9", 999999999}},
         release("1.2.3", 202612011),
         true},
        {"every installed one counts",
         {{upgrade, kCode, "1.2.2", 202612001}, recorded},
         release("1.2.3", 202612012),
         false},
        {"a recorded version that cannot be ordered",
         {{upgrade, kCode, "1.2", 5}},
         release("1.2.3", 6),
         false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_newer_than_installed(c.release, c.installed, upgrade), c.newer) << c.name;
    }
}

} // namespace
