#pragma once

// What the tests of the update helper and the package installer share: packages with the whole
// installed layout signed by the maker (versions 1.2.3, 1.3.0 and 1.4.0), the same one signed by
// a key of an unrelated CA, one that lacks part of the layout, an older installation to update,
// and the installer's own check.

#include "companion/install/helper.h"
#include "companion/install/installed_products.h"
#include "companion/install/installer.h"
#include "companion/install/package_check.h"
#include "platform/process/install_paths.h"
#include "tests/support/temp_dir.h"
#include "tests/support/update_fixtures.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace vtc::test {

inline constexpr const char* kUpgradeCode = "{8F3B2A61-5C4D-4E7F-9A0B-1C2D3E4F5A6B}";
inline constexpr const char* kProductCode = "{2D7C9E41-3B5A-4F68-8C1D-0E9F7A6B5C43}";
inline constexpr const char* kOldProductCode = "{5A1B2C3D-4E5F-4061-8192-A3B4C5D6E7F8}";
inline constexpr std::int32_t kBuild = 202612011;

inline unsigned mode_of(const std::filesystem::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

inline platform::UniqueFd open_file(const std::filesystem::path& path) {
    return platform::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

// Every file below the folder with its bytes.
inline std::map<std::string, std::string> files_below(const std::filesystem::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_directory()) {
            files[std::filesystem::relative(entry.path(), folder).string()] =
                read_file(entry.path());
        }
    }
    return files;
}

// A complete installation of version 1.2.2: a program that starts (the stub with a mark of its
// own after its end), its other files and its record.
inline void install_old_version(const std::filesystem::path& root) {
    std::filesystem::create_directories(root);
    std::vector<std::uint8_t> program = read_bytes(VTC_UPDATE_STUB);
    program.insert(program.end(), {'o', 'l', 'd'});
    const std::filesystem::path program_path = root / platform::companion_program_name();
    write_bytes(program_path, program);
    std::filesystem::permissions(program_path, std::filesystem::perms(0755));
    for (const char* file :
         {"velodesk-install", "Velodesk.sig",
          "OFX/Plugins/Velotrace.ofx.bundle/Contents/Linux-x86-64/Velotrace.ofx",
          "OFX/Plugins/Velotrace.ofx.bundle/Contents/Resources/MarkActivityRegionsRuntime.lua",
          "Fusion/Scripts/Edit/Velotrace/Mark Activity Regions.lua"}) {
        std::filesystem::create_directories((root / file).parent_path());
        write_bytes(root / file, {'o', 'l', 'd'});
    }
    const platform::UniqueFd root_fd = open_file(root);
    ASSERT_TRUE(record_installed_product(root_fd.get(), {kUpgradeCode, kOldProductCode, "1.2.2"}));
}

// A folder every user may read and search, for the programs a test has the check run: the
// check's id reaches them there.
class SharedFolder {
public:
    SharedFolder() { std::filesystem::permissions(folder_.path(), std::filesystem::perms(0755)); }
    const std::filesystem::path& path() const { return folder_.path(); }

    // A shell script of that name and text, for every user to run.
    std::filesystem::path script(const std::string& name, const std::string& text) const {
        const std::filesystem::path file = folder_.path() / name;
        write_bytes(file, std::vector<std::uint8_t>(text.begin(), text.end()));
        std::filesystem::permissions(file, std::filesystem::perms(0755));
        return file;
    }

private:
    TempDir folder_;
};

// Packages and keys, made once per suite.
class InstallFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        fixtures_ = new TempDir();
        const std::filesystem::path& dir = fixtures_->path();
        keys_ = new SigningKeys(dir, "maker");
        other_ = new SigningKeys(dir, "other");
        MsiSpec spec;
        spec.product_code = kProductCode;
        spec.files = {
            {"", platform::companion_program_name(), read_file(VTC_UPDATE_STUB)},
            {"", "velodesk-install", "installer"},
            {"", "Velodesk.sig", "signature"},
            {"OFX/Plugins/Velotrace.ofx.bundle/Contents/Linux-x86-64", "Velotrace.ofx", "plug-in"},
            {"OFX/Plugins/Velotrace.ofx.bundle/Contents/Resources",
             "MarkActivityRegionsRuntime.lua", "runtime"},
            {"Fusion/Scripts/Edit/Velotrace", "Mark Activity Regions.lua", "script"},
        };
        for (const char* version : {"1.3.0", "1.4.0", "1.2.3"}) {
            spec.properties = {{"UpgradeCode", kUpgradeCode},
                               {"ProductName", "Velotrace"},
                               {"ProductVersion", version}};
            const std::filesystem::path plain =
                build_msi(dir, std::string("plain-") + version + ".msi", spec);
            sign_msi(plain, *keys_, dir, std::string("good-") + version + ".msi");
            if (std::string_view(version) == "1.2.3") {
                std::filesystem::copy_file(dir / "good-1.2.3.msi", dir / "good.msi");
                sign_msi(plain, *other_, dir, "other-key.msi");
            }
        }
        spec.files.pop_back(); // no "Mark Activity Regions.lua"
        sign_msi(build_msi(dir, "incomplete-plain.msi", spec), *keys_, dir, "incomplete.msi");
    }
    static void TearDownTestSuite() {
        delete keys_;
        delete other_;
        delete fixtures_;
    }

public:
    // The installer program's own check: a child nothing else can reach.
    static platform::UnprivilegedRunner& checker() {
        static const std::unique_ptr<platform::UnprivilegedRunner> runner = make_package_checker();
        return *runner;
    }

protected:
    static std::filesystem::path fixture(const std::string& name) {
        return fixtures_->path() / name;
    }
    static UpdateTrust trust() { return {keys_->key_pin, kUpgradeCode}; }

    // The release of a package as its command line names it.
    static WindowsUpdateRelease release_of(const std::filesystem::path& package,
                                           const std::string& version = "1.2.3",
                                           std::int32_t build = kBuild) {
        const std::vector<std::uint8_t> bytes = read_bytes(package);
        return *rebuild_release(version, build, sha256_hex_of(bytes), bytes.size());
    }

    std::filesystem::path root() const { return folder_.path() / "root"; }
    std::filesystem::path updates() const { return folder_.path() / "data" / "VelotraceUpdates"; }

    inline static TempDir* fixtures_ = nullptr;
    inline static SigningKeys* keys_ = nullptr;
    inline static SigningKeys* other_ = nullptr;
    TempDir folder_;
};

} // namespace vtc::test
