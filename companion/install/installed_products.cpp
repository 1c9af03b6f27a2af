/*
 * Reads, checks and writes a small text record of installed products kept in a folder. The record
 * is a header line, then one TAB-separated line per product: upgrade code, product code, version
 * and, in the newer format, build. Parsing accepts both headers, but formatting writes only the
 * newer one, and any bad line rejects the whole record. RecordedProducts answers the product
 * queries by re-reading the file on each call. record_installed_product drops entries that share
 * either code with the new product and rewrites the file.
 */
#include "companion/install/installed_products.h"

#include "platform/files/file.h"
#include "platform/files/private_files.h"

namespace vtc {

namespace {

// Both headers have the same length, which parsing relies on when it strips either one.
constexpr std::string_view kHeader = "VTC-INSTALLED-PRODUCTS-2\n";
constexpr std::string_view kHeaderWithoutBuilds = "VTC-INSTALLED-PRODUCTS-1\n";
// Caps both the file read and the formatted text; a larger file reads as no products.
constexpr std::size_t kMaxRecordBytes = 8192;
// A record with a 33rd product line is rejected whole.
constexpr std::size_t kMaxProducts = 32;
constexpr std::size_t kMaxVersionBytes = 255;

bool is_version_text(std::string_view text) {
    if (text.empty() || text.size() > kMaxVersionBytes) {
        return false;
    }
    for (const char c : text) {
        if (c < 0x20 || c > 0x7E) {
            return false;
        }
    }
    return true;
}

bool is_valid(const InstalledProduct& product) {
    return is_registry_guid(product.upgrade_code) && is_registry_guid(product.product_code) &&
           is_version_text(product.version) && product.build >= 0;
}

// Decimal without leading zeros, 0 to 2147483647.
std::optional<std::int32_t> parse_build(std::string_view text) {
    // "0" passes, "07" fails. At most 10 digits keeps the int64 far from overflow before the range
    // check, which rejects "2147483648".
    if (text.empty() || text.size() > 10 || (text.size() > 1 && text.front() == '0')) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    if (value > INT32_MAX) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
}

// The TAB-separated fields of a line.
std::vector<std::string_view> fields_of(std::string_view line) {
    std::vector<std::string_view> fields;
    // Each tab splits: "a\t\tb" gives three fields with an empty middle one, and a trailing tab
    // gives an empty last field.
    for (std::size_t tab = line.find('\t'); tab != std::string_view::npos; tab = line.find('\t')) {
        fields.push_back(line.substr(0, tab));
        line.remove_prefix(tab + 1);
    }
    fields.push_back(line);
    return fields;
}

} // namespace

std::vector<InstalledProduct> recorded_products(int folder) {
    const platform::UniqueFd file =
        platform::open_regular_file_in(folder, kInstalledProductsFileName);
    platform::FileInfo info;
    // A missing, unreadable or oversized file reads as no products.
    if (!file || !platform::file_info(file.get(), info) || info.size > kMaxRecordBytes) {
        return {};
    }
    // One byte over the cap, so a file that grew past 8192 bytes after file_info yields 8193 bytes
    // and is rejected by the parser.
    std::string text(kMaxRecordBytes + 1, '\0');
    const std::int64_t got =
        platform::read_at(file.get(), 0, reinterpret_cast<std::uint8_t*>(text.data()), text.size());
    if (got < 0) {
        return {};
    }
    text.resize(static_cast<std::size_t>(got));
    // An invalid record also reads as no products.
    return parse_installed_products(text).value_or(std::vector<InstalledProduct>{});
}

bool is_registry_guid(std::string_view text) noexcept {
    // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
    if (text.size() != 38 || text.front() != '{' || text.back() != '}') {
        return false;
    }
    for (std::size_t i = 1; i < 37; ++i) {
        const char c = text[i];
        if (i == 9 || i == 14 || i == 19 || i == 24) {
            if (c != '-') {
                return false;
            }
        } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

std::optional<std::vector<InstalledProduct>> parse_installed_products(std::string_view text) {
    if (text.size() > kMaxRecordBytes) {
        return std::nullopt;
    }
    const bool with_builds = text.substr(0, kHeader.size()) == kHeader;
    if (!with_builds && text.substr(0, kHeaderWithoutBuilds.size()) != kHeaderWithoutBuilds) {
        return std::nullopt;
    }
    text.remove_prefix(kHeader.size()); // both headers are as long
    const std::size_t field_count = with_builds ? 4 : 3;
    std::vector<InstalledProduct> products;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        // A last line without its newline rejects the record. The size test runs before a 33rd
        // line is parsed.
        if (end == std::string_view::npos || products.size() == kMaxProducts) {
            return std::nullopt;
        }
        const std::vector<std::string_view> fields = fields_of(text.substr(0, end));
        text.remove_prefix(end + 1);
        if (fields.size() != field_count) {
            return std::nullopt;
        }
        // In the older format the build keeps InstalledProduct's default.
        InstalledProduct product{std::string(fields[0]), std::string(fields[1]),
                                 std::string(fields[2])};
        if (with_builds) {
            const std::optional<std::int32_t> build = parse_build(fields[3]);
            if (!build) {
                return std::nullopt;
            }
            product.build = *build;
        }
        if (!is_valid(product)) {
            return std::nullopt;
        }
        products.push_back(std::move(product));
    }
    return products;
}

std::string format_installed_products(const std::vector<InstalledProduct>& products) {
    // An empty string signals failure to every caller.
    if (products.size() > kMaxProducts) {
        return {};
    }
    std::string text(kHeader);
    for (const InstalledProduct& product : products) {
        if (!is_valid(product)) {
            return {};
        }
        text += product.upgrade_code;
        text += '\t';
        text += product.product_code;
        text += '\t';
        text += product.version;
        text += '\t';
        text += std::to_string(product.build);
        text += '\n';
    }
    return text.size() <= kMaxRecordBytes ? text : std::string();
}

std::vector<InstalledProduct> RecordedProducts::read() const {
    return recorded_products(folder_);
}

std::optional<std::string> RecordedProducts::related_product(std::string_view upgrade_code,
                                                             int index) {
    // The index counts only the products with this upgrade code; 0 is the first of them.
    if (index < 0) {
        return std::nullopt;
    }
    int seen = 0;
    // read() re-reads the file on every query, so each call sees the file as it is now.
    for (InstalledProduct& product : read()) {
        if (product.upgrade_code == upgrade_code && seen++ == index) {
            return std::move(product.product_code);
        }
    }
    return std::nullopt;
}

int RecordedProducts::product_state(std::string_view product_code) {
    for (const InstalledProduct& product : read()) {
        if (product.product_code == product_code) {
            // Every recorded product counts as installed in the default state; -1 for a product
            // not in the record.
            return kInstallStateDefault;
        }
    }
    return -1; // unknown product
}

std::optional<std::string> RecordedProducts::product_version(std::string_view product_code) {
    for (InstalledProduct& product : read()) {
        if (product.product_code == product_code) {
            return std::move(product.version);
        }
    }
    return std::nullopt;
}

std::string installed_products_with(std::vector<InstalledProduct> products,
                                    const InstalledProduct& product) {
    if (!is_valid(product)) {
        return {};
    }
    // Removes any entry sharing the upgrade code or the product code, so each upgrade code keeps
    // one line; the new product goes last.
    std::erase_if(products, [&](const InstalledProduct& existing) {
        return existing.upgrade_code == product.upgrade_code ||
               existing.product_code == product.product_code;
    });
    products.push_back(product);
    return format_installed_products(products);
}

bool record_installed_product(int folder, const InstalledProduct& product) noexcept {
    try {
        // An unreadable record is replaced: the product just installed is what it must show.
        const std::string text = installed_products_with(recorded_products(folder), product);
        // An invalid product or a record over the limits formats to empty, and nothing is written.
        if (text.empty()) {
            return false;
        }
        const std::span<const std::uint8_t> bytes(
            reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        return static_cast<bool>(
            platform::write_new_file(folder, kInstalledProductsFileName, bytes, 0644));
    } catch (...) {
        return false;
    }
}

} // namespace vtc
