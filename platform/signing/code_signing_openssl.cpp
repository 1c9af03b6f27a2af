#include "platform/signing/code_signing.h"

#include "platform/files/file.h"
#include "platform/files/private_files.h"
#include "platform/process/process_spawn.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vtc::platform {
namespace {

constexpr auto kToolLimit = std::chrono::seconds(120);
constexpr std::uint64_t kSignatureLimit = 1 << 20; // bytes of an extracted or detached signature
constexpr std::uint64_t kRootsLimit = 16 << 20;    // bytes of the system's root bundle
constexpr const char* kSignatureName = "signature.der";
constexpr const char* kRootsName = "roots.pem";

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct Pkcs7Free {
    void operator()(PKCS7* p7) const { PKCS7_free(p7); }
};
struct CmsFree {
    void operator()(CMS_ContentInfo* cms) const { CMS_ContentInfo_free(cms); }
};
struct X509StackFree {
    void operator()(STACK_OF(X509) * certs) const { sk_X509_pop_free(certs, X509_free); }
};
struct X509StackShallowFree {
    void operator()(STACK_OF(X509) * certs) const { sk_X509_free(certs); }
};
struct StoreFree {
    void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
struct StoreContextFree {
    void operator()(X509_STORE_CTX* context) const { X509_STORE_CTX_free(context); }
};

// The folder the tool writes in: the caller's, or a private temporary one removed with its
// contents.
class ScratchFolder {
public:
    explicit ScratchFolder(int given) {
        if (given >= 0) {
            fd_ = UniqueFd(::fcntl(given, F_DUPFD_CLOEXEC, 0));
            return;
        }
        std::error_code error;
        std::filesystem::path base = std::filesystem::temp_directory_path(error);
        if (error) {
            base = "/tmp";
        }
        std::string pattern = (base / "vtc-signature-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
            fd_ = UniqueFd(::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        }
    }
    ~ScratchFolder() {
        if (!path_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(path_, ignored);
        }
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    bool ok() const { return static_cast<bool>(fd_); }
    int fd() const { return fd_.get(); }

private:
    std::filesystem::path path_;
    UniqueFd fd_;
};

std::optional<std::vector<std::uint8_t>> read_whole(int fd, std::uint64_t limit) {
    struct stat status {};
    if (fd < 0 || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0 ||
        static_cast<std::uint64_t>(status.st_size) > limit) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(status.st_size));
    // One byte more than the size shows a file that grew meanwhile.
    bytes.push_back(0);
    const std::int64_t got = read_at(fd, 0, bytes.data(), bytes.size());
    if (got != status.st_size) {
        return std::nullopt;
    }
    bytes.pop_back();
    return bytes;
}

std::optional<SignerKey> key_of(X509* certificate) {
    if (certificate == nullptr) {
        return std::nullopt;
    }
    unsigned char* der = nullptr;
    const int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(certificate), &der);
    if (length <= 0 || der == nullptr) {
        return std::nullopt;
    }
    SignerKey key(der, der + length);
    OPENSSL_free(der);
    return key;
}

bool is_self_signed(X509* certificate) {
    return (X509_get_extension_flags(certificate) & EXFLAG_SS) != 0;
}

// The offline switch of this osslsigncode: 2.9 and later fetch CRLs from the certificates'
// distribution points unless told not to (-ignore-crl), 2.8 has -ignore-cdp, earlier versions
// fetch nothing and know neither.
std::vector<std::string> offline_flags(const std::string& program) {
    static std::mutex mutex;
    static std::map<std::string, std::vector<std::string>> known;
    std::lock_guard lock(mutex);
    if (auto found = known.find(program); found != known.end()) {
        return found->second;
    }
    UniqueFd output(::memfd_create("osslsigncode-version", MFD_CLOEXEC));
    if (!output) {
        return {"-ignore-crl"};
    }
    ProcessSpec spec;
    spec.program = program;
    spec.arguments = {"osslsigncode", "--version"};
    spec.stdout_fd = output.get();
    run_tool(spec, kToolLimit);
    std::array<char, 256> text{};
    const std::int64_t got =
        read_at(output.get(), 0, reinterpret_cast<std::uint8_t*>(text.data()), text.size() - 1);
    std::string_view line(text.data(), got > 0 ? static_cast<std::size_t>(got) : 0);
    int major = 0;
    int minor = 0;
    constexpr std::string_view kName = "osslsigncode ";
    bool parsed = false;
    if (line.substr(0, kName.size()) == kName) {
        const char* begin = line.data() + kName.size();
        const char* end = line.data() + line.size();
        auto [after_major, major_error] = std::from_chars(begin, end, major);
        if (major_error == std::errc() && after_major != end && *after_major == '.') {
            parsed = std::from_chars(after_major + 1, end, minor).ec == std::errc();
        }
    }
    std::vector<std::string> flags;
    if (!parsed || major > 2 || (major == 2 && minor >= 9)) {
        // Unknown versions get the newest switch: failing is better than going online.
        flags = {"-ignore-crl"};
    } else if (major == 2 && minor == 8) {
        flags = {"-ignore-cdp"};
    }
    known.emplace(program, flags);
    return flags;
}

// The certificates a chain may end in: the system's roots and the signature's self-signed ones.
bool write_roots(const ScratchFolder& folder, const std::string& system_roots,
                 STACK_OF(X509) * carried) {
    std::string bundle;
    UniqueFd system(::open(system_roots.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (system) {
        if (auto bytes = read_whole(system.get(), kRootsLimit)) {
            bundle.assign(bytes->begin(), bytes->end());
            bundle += '\n';
        }
    }
    std::unique_ptr<BIO, BioFree> pem(BIO_new(BIO_s_mem()));
    if (!pem) {
        return false;
    }
    for (int i = 0; carried != nullptr && i < sk_X509_num(carried); ++i) {
        X509* certificate = sk_X509_value(carried, i);
        if (is_self_signed(certificate) && PEM_write_bio_X509(pem.get(), certificate) != 1) {
            return false;
        }
    }
    char* data = nullptr;
    const long length = BIO_get_mem_data(pem.get(), &data);
    if (length > 0) {
        bundle.append(data, static_cast<std::size_t>(length));
    }
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(bundle.data()),
                                              bundle.size());
    return static_cast<bool>(write_new_file(folder.fd(), kRootsName, bytes, 0600));
}

} // namespace

std::optional<SignerKey> authenticode_signer_key(int fd, const AuthenticodeTools& tools) noexcept {
    try {
        if (fd < 0) {
            return std::nullopt;
        }
        ScratchFolder scratch(tools.scratch_folder);
        if (!scratch.ok()) {
            return std::nullopt;
        }
        // The tool gets the package as 3 and the folder as 4, and names its files through them.
        const std::string signature_path = "/proc/self/fd/4/" + std::string(kSignatureName);
        const std::string roots_path = "/proc/self/fd/4/" + std::string(kRootsName);
        if (::unlinkat(scratch.fd(), kSignatureName, 0) != 0 && errno != ENOENT) {
            return std::nullopt;
        }
        ProcessSpec extract;
        extract.program = tools.osslsigncode;
        extract.arguments = {"osslsigncode", "extract-signature", "-in", "/proc/self/fd/3",
                             "-out",         signature_path};
        extract.inherited_fds = {fd, scratch.fd()};
        if (!run_tool(extract, kToolLimit)) {
            return std::nullopt;
        }
        UniqueFd signature_file = open_regular_file_in(scratch.fd(), kSignatureName);
        const auto signature = read_whole(signature_file.get(), kSignatureLimit);
        if (!signature || signature->empty()) {
            return std::nullopt;
        }
        const unsigned char* cursor = signature->data();
        std::unique_ptr<PKCS7, Pkcs7Free> p7(
            d2i_PKCS7(nullptr, &cursor, static_cast<long>(signature->size())));
        if (!p7 || !PKCS7_type_is_signed(p7.get()) || p7->d.sign == nullptr) {
            return std::nullopt;
        }
        // Exactly one signer, found by the issuer and serial its signer information names, never
        // simply the first certificate of the bag. A second one could be the pinned signer's
        // information copied beside the signer that really signed, and which of them a tool
        // verifies is the tool's choice.
        if (sk_PKCS7_SIGNER_INFO_num(PKCS7_get_signer_info(p7.get())) != 1) {
            return std::nullopt;
        }
        std::unique_ptr<STACK_OF(X509), X509StackShallowFree> signers(
            PKCS7_get0_signers(p7.get(), nullptr, 0));
        if (!signers || sk_X509_num(signers.get()) != 1) {
            return std::nullopt;
        }
        std::optional<SignerKey> key = key_of(sk_X509_value(signers.get(), 0));
        if (!key || !write_roots(scratch, tools.system_roots, p7->d.sign->cert)) {
            return std::nullopt;
        }

        ProcessSpec verify;
        verify.program = tools.osslsigncode;
        verify.arguments = {"osslsigncode", "verify",   "-in",         "/proc/self/fd/3",
                            "-CAfile",      roots_path, "-TSA-CAfile", roots_path};
        for (std::string& flag : offline_flags(tools.osslsigncode)) {
            verify.arguments.push_back(std::move(flag));
        }
        verify.inherited_fds = {fd, scratch.fd()};
        if (!run_tool(verify, kToolLimit)) {
            return std::nullopt;
        }
        return key;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<SignerKey> detached_signature_signer_key(int content_fd, int signature_fd,
                                                       std::uint64_t content_limit,
                                                       const std::string& system_roots) noexcept {
    try {
        const auto signature = read_whole(signature_fd, kSignatureLimit);
        const auto content = read_whole(content_fd, content_limit);
        if (!signature || signature->empty() || !content) {
            return std::nullopt;
        }
        const unsigned char* cursor = signature->data();
        std::unique_ptr<CMS_ContentInfo, CmsFree> cms(
            d2i_CMS_ContentInfo(nullptr, &cursor, static_cast<long>(signature->size())));
        // Exactly one signer, as for a package: the key it names is the one that is pinned.
        if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed ||
            CMS_is_detached(cms.get()) != 1 ||
            sk_CMS_SignerInfo_num(CMS_get0_SignerInfos(cms.get())) != 1) {
            return std::nullopt;
        }
        if (content->size() > static_cast<std::size_t>(INT32_MAX)) {
            return std::nullopt;
        }
        std::unique_ptr<BIO, BioFree> data(
            BIO_new_mem_buf(content->data(), static_cast<int>(content->size())));
        if (!data) {
            return std::nullopt;
        }
        // The signature over the content first; the chain below, with any root.
        if (CMS_verify(cms.get(), nullptr, nullptr, data.get(), nullptr,
                       CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1) {
            return std::nullopt;
        }
        std::unique_ptr<STACK_OF(X509), X509StackShallowFree> signers(CMS_get0_signers(cms.get()));
        if (!signers || sk_X509_num(signers.get()) != 1) {
            return std::nullopt;
        }
        X509* signer = sk_X509_value(signers.get(), 0);
        std::unique_ptr<STACK_OF(X509), X509StackFree> carried(CMS_get1_certs(cms.get()));
        std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
        if (!store) {
            return std::nullopt;
        }
        if (::access(system_roots.c_str(), R_OK) == 0) {
            X509_STORE_load_file(store.get(), system_roots.c_str());
        }
        for (int i = 0; carried && i < sk_X509_num(carried.get()); ++i) {
            X509* certificate = sk_X509_value(carried.get(), i);
            if (is_self_signed(certificate)) {
                X509_STORE_add_cert(store.get(), certificate);
            }
        }
        std::unique_ptr<X509_STORE_CTX, StoreContextFree> context(X509_STORE_CTX_new());
        if (!context ||
            X509_STORE_CTX_init(context.get(), store.get(), signer, carried.get()) != 1 ||
            X509_STORE_CTX_set_purpose(context.get(), X509_PURPOSE_ANY) != 1 ||
            X509_verify_cert(context.get()) != 1) {
            return std::nullopt;
        }
        return key_of(signer);
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace vtc::platform
