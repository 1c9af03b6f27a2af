#pragma once

// Which products are installed, asked as an installer's product database answers: the products
// related to an upgrade code, a product's state and its version. Here that database is one
// record file in the install root, "installed-products", which the package installer writes
// after it has put the files in place:
//
//   VTC-INSTALLED-PRODUCTS-1 LF
//   then one line per product: upgrade code, TAB, product code, TAB, version, LF
//
// Codes are GUIDs in registry form (38 characters: braces, upper-case hexadecimal digits and
// hyphens); versions are 1 to 255 bytes of printable ASCII. At most 32 lines, at most 8 KiB in
// all, the header exactly as shown, every line ended by LF; anything else makes the whole record
// unreadable, which reads as no product installed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vtc {

inline constexpr std::string_view kInstalledProductsFileName = "installed-products";
inline constexpr int kInstallStateDefault = 5; // installed for use

class InstalledProducts {
public:
    virtual ~InstalledProducts() = default;
    // The product code of the `index`-th product (from 0) related to the upgrade code; none when
    // there is no such product.
    virtual std::optional<std::string> related_product(std::string_view upgrade_code,
                                                       int index) = 0;
    // kInstallStateDefault for an installed product; anything else otherwise.
    virtual int product_state(std::string_view product_code) = 0;
    // The installed version of the product; none when unknown.
    virtual std::optional<std::string> product_version(std::string_view product_code) = 0;
};

struct InstalledProduct {
    std::string upgrade_code;
    std::string product_code;
    std::string version;
};

// A GUID in registry form, upper-case.
bool is_registry_guid(std::string_view text) noexcept;

// The record's products; none when the text breaks any rule above. Throws only when memory runs
// out.
std::optional<std::vector<InstalledProduct>> parse_installed_products(std::string_view text);
// The record's text; empty when a product breaks a rule or there are too many.
std::string format_installed_products(const std::vector<InstalledProduct>& products);

// The record file in the folder open at `folder`, read on every question (regular file, no
// link).
class RecordedProducts final : public InstalledProducts {
public:
    explicit RecordedProducts(int folder) noexcept : folder_(folder) {}
    std::optional<std::string> related_product(std::string_view upgrade_code, int index) override;
    int product_state(std::string_view product_code) override;
    std::optional<std::string> product_version(std::string_view product_code) override;

private:
    std::vector<InstalledProduct> read() const;
    int folder_;
};

// The text of the record of the folder open at `folder` with the product added, replacing one of
// the same upgrade or product code; an unreadable record counts as empty. Empty when the product
// breaks a rule. Throws only when memory runs out.
std::string installed_products_with(int folder, const InstalledProduct& product);

// Adds or replaces (by upgrade code) the product in the record of the folder open at `folder`,
// as a new file. False on failure, with the old record left as it was.
bool record_installed_product(int folder, const InstalledProduct& product) noexcept;

} // namespace vtc
