// The installed-products record: its strict reading and the updates written over it.

#include "companion/install/installed_products.h"
#include "platform/files/file.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>

namespace {

using namespace vtc;

constexpr const char* kUpgrade = "{8F3B2A61-5C4D-4E7F-9A0B-1C2D3E4F5A6B}";
constexpr const char* kProduct = "{2D7C9E41-3B5A-4F68-8C1D-0E9F7A6B5C43}";
constexpr const char* kOtherProduct = "{2D7C9E41-3B5A-4F68-8C1D-0E9F7A6B5C44}";

TEST(InstalledProducts, TheRecordIsReadStrictly) {
    // The record is a header line and then one line per product, each holding four tab-separated
    // fields (upgrade code, product code, version and build) and ending in a single LF.
    const std::string header = "VTC-INSTALLED-PRODUCTS-2\n";
    const std::string line = std::string(kUpgrade) + "\t" + kProduct + "\t1.2.3\t202612011\n";
    // This is a product line without its build, so the cases can each append a different build to
    // it.
    const std::string fields = std::string(kUpgrade) + "\t" + kProduct + "\t1.2.3\t";
    std::string many = header;
    // Thirty-two product lines are accepted and a thirty-third makes the whole record fail, which
    // the "32 products" and "33 products" cases check.
    for (int i = 0; i < 32; ++i) {
        many += line;
    }
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::size_t> products;
    };
    // A count means the text must parse to that many products, and nullopt means it must be
    // rejected. The boundaries tested are build 0 and 2147483647 accepted with 2147483648
    // rejected, a 255-byte version accepted with 256 rejected, and a text padded with line ends to
    // exactly 8193 bytes rejected.
    const Case cases[] = {
        {"header only", header, 0},
        {"one product", header + line, 1},
        {"32 products", many, 32},
        {"33 products", many + line, std::nullopt},
        {"empty", "", std::nullopt},
        {"another header", "VTC-INSTALLED-PRODUCTS-3\n" + line, std::nullopt},
        {"no build", header + kUpgrade + "\t" + kProduct + "\t1.2.3\n", std::nullopt},
        {"build 0 (not recorded)", header + fields + "0\n", 1},
        {"build 2147483647", header + fields + "2147483647\n", 1},
        {"build 2147483648", header + fields + "2147483648\n", std::nullopt},
        {"a build with a leading zero", header + fields + "0202612011\n", std::nullopt},
        {"a build with a sign", header + fields + "+202612011\n", std::nullopt},
        {"an empty build", header + fields + "\n", std::nullopt},
        {"five fields", header + fields + "202612011\tx\n", std::nullopt},
        {"no final line end", header + line.substr(0, line.size() - 1), std::nullopt},
        {"CR LF", header + line.substr(0, line.size() - 1) + "\r\n", std::nullopt},
        {"lower-case code",
         header + "{8f3b2a61-5c4d-4e7f-9a0b-1c2d3e4f5a6b}\t" + kProduct + "\t1.2.3\n",
         std::nullopt},
        {"code without braces",
         header + "8F3B2A61-5C4D-4E7F-9A0B-1C2D3E4F5A6B\t" + kProduct + "\t1.2.3\n", std::nullopt},
        {"two fields", header + kUpgrade + "\t" + kProduct + "\n", std::nullopt},
        {"empty version", header + kUpgrade + "\t" + kProduct + "\t\t1\n", std::nullopt},
        {"255-byte version",
         header + kUpgrade + "\t" + kProduct + "\t" + std::string(255, '9') + "\t1\n", 1},
        {"256-byte version",
         header + kUpgrade + "\t" + kProduct + "\t" + std::string(256, '9') + "\t1\n",
         std::nullopt},
        {"8193 bytes", header + line + std::string(8193 - header.size() - line.size(), '\n'),
         std::nullopt},
    };
    // Only whether the text parses is compared for every case; the product count is checked just
    // where both the parse and the expectation have a value.
    for (const Case& c : cases) {
        const auto products = parse_installed_products(c.text);
        EXPECT_EQ(products.has_value(), c.products.has_value()) << c.name;
        if (products && c.products) {
            EXPECT_EQ(products->size(), *c.products) << c.name;
        }
    }
    // Formatting a parsed one-line record must give back the same text byte for byte, build
    // included.
    const auto one = parse_installed_products(header + line);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->at(0).build, 202612011);
    EXPECT_EQ(format_installed_products(*one), header + line);
}

// Installers before builds were recorded wrote lines without them: such a record still tells
// what is installed, with the build unknown, and is written anew with builds.
TEST(InstalledProducts, ARecordWithoutBuildsIsStillRead) {
    const std::string older =
        "VTC-INSTALLED-PRODUCTS-1\n" + std::string(kUpgrade) + "\t" + kProduct + "\t1.2.3\n";
    const auto products = parse_installed_products(older);
    ASSERT_TRUE(products);
    ASSERT_EQ(products->size(), 1u);
    EXPECT_EQ(products->at(0).product_code, kProduct);
    EXPECT_EQ(products->at(0).version, "1.2.3");
    EXPECT_EQ(products->at(0).build, 0);
    // A version-1 line has exactly three fields, so one carrying a build or having an empty
    // version is rejected.
    for (const char* broken : {"\t1.2.3\t202612011\n", "\t\n"}) {
        EXPECT_FALSE(parse_installed_products("VTC-INSTALLED-PRODUCTS-1\n" + std::string(kUpgrade) +
                                              "\t" + kProduct + broken))
            << broken;
    }

    test::TempDir dir;
    // RecordedProducts and record_installed_product take the descriptor of the folder and work on
    // the file named installed-products inside it.
    std::ofstream(dir.path() / "installed-products", std::ios::trunc) << older;
    const platform::UniqueFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY));
    RecordedProducts recorded(folder.get());
    EXPECT_EQ(recorded.related_product(kUpgrade, 0), kProduct);
    EXPECT_EQ(recorded.product_version(kProduct), "1.2.3");

    // Recording writes the whole record again in version-2 form, and the version-1 line for
    // kProduct is dropped because it has the same upgrade code.
    ASSERT_TRUE(record_installed_product(folder.get(), {kUpgrade, kOtherProduct, "1.2.4", 7}));
    std::ifstream in(dir.path() / "installed-products");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "VTC-INSTALLED-PRODUCTS-2\n" + std::string(kUpgrade) + "\t" + kOtherProduct +
                        "\t1.2.4\t7\n");
}

TEST(InstalledProducts, RecordingReplacesTheProductOfTheSameUpgradeCode) {
    test::TempDir dir;
    const platform::UniqueFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY));
    // The object is made before any record exists, yet the queries below see the products recorded
    // later.
    RecordedProducts products(folder.get());
    EXPECT_EQ(products.related_product(kUpgrade, 0), std::nullopt);

    // This product is given without a build, unlike the one recorded at the end of the previous
    // test.
    ASSERT_TRUE(record_installed_product(folder.get(), {kUpgrade, kProduct, "1.2.3"}));
    ASSERT_TRUE(record_installed_product(folder.get(), {kUpgrade, kOtherProduct, "1.2.4"}));
    EXPECT_EQ(products.related_product(kUpgrade, 0), kOtherProduct);
    // Index 1 finds nothing because an upgrade code keeps only one product, the one recorded last.
    EXPECT_EQ(products.related_product(kUpgrade, 1), std::nullopt);
    EXPECT_EQ(products.product_version(kOtherProduct), "1.2.4");
    // The replaced product no longer reports the installed state and has no version.
    EXPECT_EQ(products.product_state(kOtherProduct), kInstallStateDefault);
    EXPECT_NE(products.product_state(kProduct), kInstallStateDefault);
    EXPECT_EQ(products.product_version(kProduct), std::nullopt);
    // A product code that is not in the braced form is refused.
    EXPECT_FALSE(record_installed_product(folder.get(), {kUpgrade, "{bad}", "1.2.5"}));

    // A broken record reads as nothing installed, and the next install replaces it.
    std::ofstream(dir.path() / "installed-products", std::ios::trunc) << "garbage";
    EXPECT_EQ(products.related_product(kUpgrade, 0), std::nullopt);
    // Recording still succeeds over a broken record, and the file it writes parses again.
    ASSERT_TRUE(record_installed_product(folder.get(), {kUpgrade, kProduct, "1.2.5"}));
    EXPECT_EQ(products.product_version(kProduct), "1.2.5");
}

} // namespace
