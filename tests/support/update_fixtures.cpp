#include "tests/support/update_fixtures.h"

#include "tests/support/temp_dir.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vtc::test {
namespace {

void must_run(const std::vector<std::string>& argv) {
    std::string log;
    if (!run_program(argv, &log)) {
        std::string command;
        for (const std::string& part : argv) {
            command += part + " ";
        }
        throw std::runtime_error("failed: " + command + "\n" + log);
    }
}

void write_text(const std::filesystem::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) {
        throw std::runtime_error("cannot write " + file.string());
    }
}

std::string key_pin_of(const std::filesystem::path& certificate) {
    FILE* file = std::fopen(certificate.c_str(), "rb");
    if (file == nullptr) {
        throw std::runtime_error("cannot read " + certificate.string());
    }
    X509* x509 = PEM_read_X509(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    if (x509 == nullptr) {
        throw std::runtime_error("not a certificate: " + certificate.string());
    }
    unsigned char* der = nullptr;
    const int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(x509), &der);
    X509_free(x509);
    if (length <= 0) {
        throw std::runtime_error("no key");
    }
    const std::vector<std::uint8_t> bytes(der, der + length);
    OPENSSL_free(der);
    return sha256_hex_of(bytes);
}

// One IDT table: column names, column types, the table name with its key, then rows.
std::string idt(const std::string& names, const std::string& types, const std::string& key,
                const std::vector<std::string>& rows) {
    std::string text = names + "\n" + types + "\n" + key + "\n";
    for (const std::string& row : rows) {
        text += row + "\n";
    }
    return text;
}

} // namespace

bool run_program(const std::vector<std::string>& argv, std::string* log) {
    std::string output_name = "/tmp/vtc-tool-log-XXXXXX";
    const int output = ::mkstemp(output_name.data());
    if (output < 0) {
        return false;
    }
    ::unlink(output_name.c_str());
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, output, 1);
    ::posix_spawn_file_actions_adddup2(&actions, output, 2);
    std::vector<std::string> copy = argv;
    std::vector<char*> pointers;
    for (std::string& part : copy) {
        pointers.push_back(part.data());
    }
    pointers.push_back(nullptr);
    pid_t pid = -1;
    const int spawned =
        ::posix_spawnp(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (spawned == 0) {
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (log != nullptr) {
        log->clear();
        char buffer[4096];
        ssize_t got = 0;
        off_t offset = 0;
        while ((got = ::pread(output, buffer, sizeof buffer, offset)) > 0) {
            log->append(buffer, static_cast<std::size_t>(got));
            offset += got;
        }
    }
    ::close(output);
    return spawned == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

SigningKeys::SigningKeys(const std::filesystem::path& folder, const std::string& name) {
    const std::filesystem::path root_key = folder / (name + "-root.key");
    root_certificate = folder / (name + "-root.pem");
    signer_key = folder / (name + "-signer.key");
    signer_certificate = folder / (name + "-signer.pem");
    const std::filesystem::path request = folder / (name + "-signer.csr");
    const std::filesystem::path extensions = folder / (name + "-signer.ext");
    must_run({"openssl",
              "req",
              "-x509",
              "-newkey",
              "ec",
              "-pkeyopt",
              "ec_paramgen_curve:P-256",
              "-nodes",
              "-keyout",
              root_key.string(),
              "-out",
              root_certificate.string(),
              "-days",
              "2",
              "-subj",
              "/CN=" + name + " Test Root",
              "-addext",
              "basicConstraints=critical,CA:TRUE",
              "-addext",
              "keyUsage=critical,keyCertSign"});
    must_run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
              "-keyout", signer_key.string(), "-out", request.string(), "-subj",
              "/CN=" + name + " Test Signer"});
    write_text(extensions, "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                           "extendedKeyUsage=codeSigning\n");
    must_run({"openssl", "x509", "-req", "-in", request.string(), "-CA", root_certificate.string(),
              "-CAkey", root_key.string(), "-CAcreateserial", "-out", signer_certificate.string(),
              "-days", "2", "-extfile", extensions.string()});
    key_pin = key_pin_of(signer_certificate);
}

std::filesystem::path build_msi(const std::filesystem::path& folder, const std::string& name,
                                const MsiSpec& spec) {
    const std::filesystem::path work = folder / (name + ".parts");
    std::filesystem::create_directories(work);
    const std::filesystem::path package = folder / name;
    std::filesystem::remove(package);

    std::vector<std::string> properties = {"ProductCode\t" + spec.product_code,
                                           "Manufacturer\tTest", "ProductLanguage\t1033"};
    for (const auto& [key, value] : spec.properties) {
        properties.push_back(key + "\t" + value);
    }
    write_text(work / "Property.idt",
               idt("Property\tValue", "s72\tl0", "Property\tProperty", properties));
    must_run({"msibuild", package.string(), "-s", "Velotrace", "Test", ";1033",
              "{0E8A3C5D-7F21-4B96-8D3E-5A1C9F2B7E40}"});
    must_run({"msibuild", package.string(), "-i", (work / "Property.idt").string()});
    if (spec.files.empty()) {
        return package;
    }

    // One directory row per folder on a file's path, one component per folder with files.
    std::map<std::string, std::string> directory_ids = {{"", "TARGETDIR"}};
    std::vector<std::string> directories = {"TARGETDIR\t\tSourceDir"};
    auto directory_of = [&](const std::string& path) {
        std::string parent;
        std::size_t start = 0;
        while (start < path.size()) {
            const std::size_t slash = path.find('/', start);
            const std::string partial = path.substr(0, slash);
            const std::string element =
                path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
            if (!directory_ids.contains(partial)) {
                const std::string id = "D" + std::to_string(directory_ids.size());
                directories.push_back(id + "\t" + directory_ids[parent] + "\t" + element);
                directory_ids[partial] = id;
            }
            parent = partial;
            if (slash == std::string::npos) {
                break;
            }
            start = slash + 1;
        }
        return directory_ids[path];
    };
    std::vector<std::string> components;
    std::vector<std::string> files;
    std::set<std::string> component_ids;
    std::vector<std::string> cabinet = {"gcab", "-c", "-n", (work / "files.cab").string()};
    int sequence = 0;
    for (const MsiFile& file : spec.files) {
        const std::string directory = directory_of(file.folder);
        const std::string component = "C" + directory;
        const std::string key = "F" + std::to_string(++sequence);
        if (component_ids.insert(component).second) {
            char guid[64];
            std::snprintf(guid, sizeof guid, "{4B1D2C3E-0000-4000-8000-%012d}",
                          static_cast<int>(component_ids.size()));
            components.push_back(component + "\t" + guid + "\t" + directory + "\t0\t\t" + key);
        }
        files.push_back(key + "\t" + component + "\t" + file.name + "\t" +
                        std::to_string(file.content.size()) + "\t\t\t0\t" +
                        std::to_string(sequence));
        write_text(work / key, file.content);
        cabinet.push_back((work / key).string());
    }
    write_text(work / "Directory.idt", idt("Directory\tDirectory_Parent\tDefaultDir",
                                           "s72\tS72\tl255", "Directory\tDirectory", directories));
    write_text(work / "Component.idt",
               idt("Component\tComponentId\tDirectory_\tAttributes\tCondition\tKeyPath",
                   "s72\tS38\ts72\ti2\tS255\tS72", "Component\tComponent", components));
    write_text(work / "File.idt",
               idt("File\tComponent_\tFileName\tFileSize\tVersion\tLanguage\tAttributes\tSequence",
                   "s72\ts72\tl255\ti4\tS72\tS20\tI2\ti2", "File\tFile", files));
    write_text(work / "Media.idt",
               idt("DiskId\tLastSequence\tDiskPrompt\tCabinet\tVolumeLabel\tSource",
                   "i2\ti2\tL64\tS255\tS32\tS72", "Media\tDiskId",
                   {"1\t" + std::to_string(sequence) + "\t\t#files.cab\t\t"}));
    must_run(cabinet);
    for (const char* table : {"Directory.idt", "Component.idt", "File.idt", "Media.idt"}) {
        must_run({"msibuild", package.string(), "-i", (work / table).string()});
    }
    must_run({"msibuild", package.string(), "-a", "files.cab", (work / "files.cab").string()});
    return package;
}

std::filesystem::path sign_msi(const std::filesystem::path& package, const SigningKeys& keys,
                               const std::filesystem::path& folder, const std::string& name) {
    const std::filesystem::path signed_package = folder / name;
    std::filesystem::remove(signed_package);
    must_run({"osslsigncode", "sign", "-certs", keys.signer_certificate.string(), "-key",
              keys.signer_key.string(), "-ac", keys.root_certificate.string(), "-in",
              package.string(), "-out", signed_package.string()});
    return signed_package;
}

void sign_detached(const std::filesystem::path& file, const SigningKeys& keys,
                   const std::filesystem::path& signature,
                   const std::vector<const SigningKeys*>& beside) {
    std::filesystem::remove(signature);
    std::vector<std::string> argv = {"openssl", "cms", "-sign", "-binary", "-in", file.string()};
    std::filesystem::path roots = keys.root_certificate;
    std::string root_texts = read_file(keys.root_certificate);
    std::vector<const SigningKeys*> signers = {&keys};
    for (const SigningKeys* signer : beside) {
        signers.push_back(signer);
        root_texts += read_file(signer->root_certificate);
    }
    if (!beside.empty()) {
        roots = signature.string() + ".roots.pem";
        write_text(roots, root_texts);
    }
    for (const SigningKeys* signer : signers) {
        argv.insert(argv.end(), {"-signer", signer->signer_certificate.string(), "-inkey",
                                 signer->signer_key.string()});
    }
    argv.insert(argv.end(),
                {"-certfile", roots.string(), "-outform", "DER", "-out", signature.string()});
    must_run(argv);
}

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + file.string());
    }
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + file.string());
    }
}

std::string sha256_hex_of(const std::vector<std::uint8_t>& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("sha256");
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 15];
    }
    return text;
}

} // namespace vtc::test
