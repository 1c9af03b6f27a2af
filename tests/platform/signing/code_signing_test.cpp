// Who signed a package or a program: one signer, and only one. A signature that names a second
// signer beside the first is refused by the check itself, whatever the signing tool makes of it;
// here the tool is a stand-in that extracts the signature it is given and passes every
// verification, so that only the check's own rules decide.

#include "platform/files/file.h"
#include "platform/signing/code_signing.h"
#include "tests/support/temp_dir.h"
#include "tests/support/update_fixtures.h"

#include <gtest/gtest.h>

#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <fcntl.h>
#include <memory>

namespace {

using namespace vtc;
namespace fs = std::filesystem;

platform::UniqueFd open_read_only(const fs::path& path) {
    return platform::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

struct Pkcs7Free {
    void operator()(PKCS7* p7) const { PKCS7_free(p7); }
};
using Pkcs7 = std::unique_ptr<PKCS7, Pkcs7Free>;

Pkcs7 parse_pkcs7(const std::vector<std::uint8_t>& der) {
    const unsigned char* cursor = der.data();
    return Pkcs7(d2i_PKCS7(nullptr, &cursor, static_cast<long>(der.size())));
}

// `signature` with the first signer information of `donor` (and the certificates it carries)
// added beside its own signer.
std::vector<std::uint8_t> with_signer_beside(const std::vector<std::uint8_t>& signature,
                                             const std::vector<std::uint8_t>& donor) {
    const Pkcs7 base = parse_pkcs7(signature);
    const Pkcs7 from = parse_pkcs7(donor);
    if (!base || !from || !PKCS7_type_is_signed(base.get()) || !PKCS7_type_is_signed(from.get())) {
        throw std::runtime_error("not a signed PKCS #7");
    }
    unsigned char* info_der = nullptr;
    const int info_length = i2d_PKCS7_SIGNER_INFO(
        sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(from.get()), 0), &info_der);
    const unsigned char* cursor = info_der;
    PKCS7_SIGNER_INFO* copy = d2i_PKCS7_SIGNER_INFO(nullptr, &cursor, info_length);
    OPENSSL_free(info_der);
    if (copy == nullptr ||
        sk_PKCS7_SIGNER_INFO_push(PKCS7_get_signer_info(base.get()), copy) == 0) {
        PKCS7_SIGNER_INFO_free(copy);
        throw std::runtime_error("cannot add the signer information");
    }
    for (int i = 0; i < sk_X509_num(from->d.sign->cert); ++i) {
        if (PKCS7_add_certificate(base.get(), sk_X509_value(from->d.sign->cert, i)) != 1) {
            throw std::runtime_error("cannot add a certificate");
        }
    }
    unsigned char* der = nullptr;
    const int length = i2d_PKCS7(base.get(), &der);
    if (length <= 0) {
        throw std::runtime_error("cannot encode");
    }
    std::vector<std::uint8_t> bytes(der, der + length);
    OPENSSL_free(der);
    return bytes;
}

class SignerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new test::TempDir();
        maker_ = new test::SigningKeys(folder_->path(), "maker");
        other_ = new test::SigningKeys(folder_->path(), "other");
        test::MsiSpec spec;
        spec.properties = {{"ProductName", "Velotrace"}};
        const fs::path plain = test::build_msi(folder_->path(), "plain.msi", spec);
        test::sign_msi(plain, *maker_, folder_->path(), "maker.msi");
        test::sign_msi(plain, *other_, folder_->path(), "other.msi");
    }
    static void TearDownTestSuite() {
        delete maker_;
        delete other_;
        delete folder_;
    }

    static fs::path path(const std::string& name) { return folder_->path() / name; }

    // The Authenticode signature the real tool extracts from a signed package.
    static std::vector<std::uint8_t> signature_of(const std::string& package) {
        const fs::path out = path(package + ".der");
        fs::remove(out);
        EXPECT_TRUE(test::run_program({"osslsigncode", "extract-signature", "-in",
                                       path(package).string(), "-out", out.string()}));
        return test::read_bytes(out);
    }

    // A signing tool that passes every verification and extracts `signature` from any package.
    static platform::AuthenticodeTools tool_extracting(const std::vector<std::uint8_t>& signature,
                                                       const std::string& name) {
        const fs::path der = path(name + ".der");
        test::write_bytes(der, signature);
        const fs::path tool = path(name + "-osslsigncode");
        const std::string text = "#!/bin/sh\n"
                                 "case \"$1\" in\n"
                                 "--version) echo 'osslsigncode 2.9' ;;\n"
                                 "extract-signature) /bin/cat '" +
                                 der.string() +
                                 "' > \"$5\" ;;\n"
                                 "verify) ;;\n"
                                 "*) exit 1 ;;\n"
                                 "esac\n";
        test::write_bytes(tool, std::vector<std::uint8_t>(text.begin(), text.end()));
        fs::permissions(tool, fs::perms(0755));
        platform::AuthenticodeTools tools;
        tools.osslsigncode = tool.string();
        return tools;
    }

    static std::string pin_of(const std::optional<platform::SignerKey>& key) {
        return key ? test::sha256_hex_of(*key) : "none";
    }

    inline static test::TempDir* folder_ = nullptr;
    inline static test::SigningKeys* maker_ = nullptr;
    inline static test::SigningKeys* other_ = nullptr;
};

TEST_F(SignerTest, APackageSignatureNamingASecondSignerIsRefused) {
    const std::vector<std::uint8_t> genuine = signature_of("maker.msi");
    const std::vector<std::uint8_t> foreign = signature_of("other.msi");
    struct Case {
        const char* name;
        std::vector<std::uint8_t> signature;
        std::string pin; // "none": refused
    };
    const Case cases[] = {
        {"the maker's signer alone", genuine, maker_->key_pin},
        {"another CA's signer alone", foreign, other_->key_pin},
        // The encoding orders signers by their bytes, however they were added: with these keys,
        // made anew for every run, the maker's comes first about every other time.
        {"another CA's signature with the maker's signer information added",
         with_signer_beside(foreign, genuine), "none"},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const platform::AuthenticodeTools tools =
            tool_extracting(c.signature, "case" + std::to_string(index++));
        const platform::UniqueFd package = open_read_only(path("other.msi"));
        EXPECT_EQ(pin_of(platform::authenticode_signer_key(package.get(), tools)), c.pin);
    }
}

TEST_F(SignerTest, AProgramSignatureOfASecondSignerIsRefused) {
    const fs::path program = path("Velodesk");
    test::write_bytes(program, {0x7F, 'E', 'L', 'F', 2, 1, 1, 0, 'p', 'r', 'o', 'g'});
    struct Case {
        const char* name;
        const test::SigningKeys* signer;
        std::vector<const test::SigningKeys*> beside;
        std::string pin; // "none": refused
    };
    const Case cases[] = {
        {"the maker alone", maker_, {}, maker_->key_pin},
        {"another CA's signer alone", other_, {}, other_->key_pin},
        {"the maker and another CA's signer", maker_, {other_}, "none"},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path signature = path("Velodesk" + std::to_string(index++) + ".sig");
        test::sign_detached(program, *c.signer, signature, c.beside);
        const platform::UniqueFd content = open_read_only(program);
        const platform::UniqueFd signature_fd = open_read_only(signature);
        EXPECT_EQ(pin_of(platform::detached_signature_signer_key(content.get(), signature_fd.get(),
                                                                 1 << 20)),
                  c.pin);
    }
}

} // namespace
