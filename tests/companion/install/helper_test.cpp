// The update helper and the package installer in a temporary install root: the helper's
// command line, its silent refusals, every outcome box and relaunch, and the installer's own
// checks on the bytes it is handed.

#include "companion/install/helper.h"
#include "companion/install/installed_products.h"
#include "companion/install/installer.h"
#include "companion/install/package_check.h"
#include "net/hosts.h"
#include "platform/files/private_files.h"
#include "platform/process/install_paths.h"
#include "platform/process/process_spawn.h"
#include "tests/companion/install/install_fixture.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_dir.h"
#include "tests/support/update_fixtures.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <linux/fs.h>
#include <map>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace vtc;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using row = ManagerText;

using test::files_below;
using test::install_old_version;
using test::kBuild;
using test::kOldProductCode;
using test::kProductCode;
using test::kUpgradeCode;
using test::mode_of;
using test::open_file;
using UpdateHelperTest = test::InstallFixture;

// Waits for a file another process writes.
bool appears(const fs::path& file) {
    return test::eventually([&] { return fs::exists(file); });
}

std::vector<std::string> stub_record(const fs::path& file) {
    std::vector<std::string> lines;
    std::istringstream in(vtc::test::read_file(file));
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

const std::string kLayoutProgram = "the companion, version 1.2.3";

TEST(UpdateHelperArguments, DecimalArgumentsAreDigitsOnlyBoundedAndNotZero) {
    struct Case {
        const char* text;
        std::uint64_t max;
        bool accepted;
        std::uint64_t value;
    };
    const Case cases[] = {
        {"67108864", 67108864, true, 67108864},
        {"67108865", 67108864, false, 0},
        {"0", 4294967295, false, 0},
        {"000", 4294967295, false, 0},
        {"007", 4294967295, true, 7},
        {"4294967295", 4294967295, true, 4294967295},
        {"4294967296", 4294967295, false, 0},
        {"+5", 4294967295, false, 0},
        {"-5", 4294967295, false, 0},
        {" 5", 4294967295, false, 0},
        {"5 ", 4294967295, false, 0},
        {"", 4294967295, false, 0},
        {"00000000000000000001", 4294967295, true, 1},   // 20 characters
        {"000000000000000000001", 4294967295, false, 0}, // 21
        {"18446744073709551615", ~0ULL, true, ~0ULL},
        {"18446744073709551616", ~0ULL, false, 0},
        {"9", 5, false, 0},
    };
    for (const Case& c : cases) {
        std::uint64_t value = 99;
        EXPECT_EQ(parse_decimal_argument(c.text, c.max, value), c.accepted) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
}

TEST(UpdateHelperArguments, TheHelperIsToldThePidAndTheRelease) {
    WindowsPreparedUpdate prepared;
    prepared.folder = "/home/u/.local/share/VelotraceUpdates";
    prepared.release = *rebuild_release("1.2.3", 45, std::string(64, 'a'), 123456);
    EXPECT_EQ(update_helper_arguments(prepared, 4321),
              (std::vector<std::string>{"/home/u/.local/share/VelotraceUpdates/VTCUpdateHelper.exe",
                                        "--vtc-apply-update", "4321", "1.2.3", "45",
                                        std::string(64, 'a'), "123456"}));
    EXPECT_EQ(prepared.release.package_url,
              std::string("https://") + hosts::kDownloadHost +
                  "/velotrace/1.2.3/build-45/Velotrace-1.2.3-build-45-windows-x64.msi");
}

TEST(UpdateHelperArguments, ResolveCountsAsRunningWhenTheListCannotBeRead) {
    using Names = std::optional<std::vector<std::string>>;
    EXPECT_TRUE(is_resolve_running(Names()));
    EXPECT_TRUE(is_resolve_running(Names({{"bash", "resolve"}})));
    EXPECT_TRUE(is_resolve_running(Names({{"Resolve"}})));
    EXPECT_FALSE(is_resolve_running(Names({{"systemd-resolve", "resolved", "resolve.sh"}})));
    EXPECT_FALSE(is_resolve_running(Names(std::vector<std::string>{})));
}

// --- the package installer ------------------------------------------------------------------

TEST_F(UpdateHelperTest, TheInstallerPutsTheVerifiedFilesInPlaceAndRecordsTheProduct) {
    fs::create_directories(root() / "OFX" / "Plugins");
    test::write_bytes(root() / "velodesk-install", {'o', 'l', 'd'});
    const platform::UniqueFd held = open_file(root() / "velodesk-install");
    const platform::UniqueFd package = open_file(fixture("good.msi"));
    ASSERT_EQ(install_update_package(package.get(), release_of(fixture("good.msi")), root(),
                                     trust(), checker()),
              0);

    const fs::path program = root() / platform::companion_program_name();
    EXPECT_EQ(vtc::test::read_file(program), vtc::test::read_file(VTC_UPDATE_STUB));
    EXPECT_EQ(mode_of(program), 0755u);
    EXPECT_EQ(mode_of(root() / "velodesk-install"), 0755u);
    EXPECT_EQ(mode_of(root() / "Velodesk.sig"), 0644u);
    EXPECT_EQ(
        vtc::test::read_file(root() / "Fusion/Scripts/Edit/Velotrace/Mark Activity Regions.lua"),
        "script");
    EXPECT_EQ(mode_of(root() / "Fusion/Scripts/Edit/Velotrace/Mark Activity Regions.lua"), 0644u);
    // Files are replaced, never rewritten: the old installer's bytes stay readable.
    EXPECT_EQ(vtc::test::read_file(root() / "velodesk-install"), "installer");
    char old[4] = {};
    EXPECT_EQ(::pread(held.get(), old, 3, 0), 3);
    EXPECT_STREQ(old, "old");
    // No workspace is left.
    for (const auto& entry : fs::directory_iterator(root())) {
        EXPECT_NE(entry.path().filename().string().rfind(".vtc", 0), 0u) << entry.path();
    }
    // Copies of what the check extracted, this user's own.
    for (const auto& entry : fs::recursive_directory_iterator(root())) {
        struct stat status {};
        ASSERT_EQ(::lstat(entry.path().c_str(), &status), 0);
        EXPECT_EQ(status.st_uid, ::geteuid()) << entry.path();
    }

    const platform::UniqueFd root_fd = open_file(root());
    RecordedProducts products(root_fd.get());
    EXPECT_EQ(products.related_product(kUpgradeCode, 0), kProductCode);
    EXPECT_EQ(products.related_product(kUpgradeCode, 1), std::nullopt);
    EXPECT_EQ(products.product_state(kProductCode), kInstallStateDefault);
    EXPECT_EQ(products.product_version(kProductCode), "1.2.3");
    EXPECT_TRUE(
        is_update_installed(release_of(fixture("good.msi")), products, root_fd.get(), trust()));
}

TEST_F(UpdateHelperTest, TheInstallerChecksTheBytesItIsHandedItself) {
    fs::create_directories(root());
    struct Case {
        const char* name;
        std::function<platform::UniqueFd(const fs::path& work)> package;
        UpdateTrust trust;
    };
    const Case cases[] = {
        // The helper verified this file; then its bytes were changed through the same file.
        {"changed after the caller's check",
         [](const fs::path& work) {
             fs::copy_file(fixture("good.msi"), work / "update.msi");
             platform::UniqueFd fd = open_file(work / "update.msi");
             std::vector<std::uint8_t> other = test::read_bytes(fixture("other-key.msi"));
             other.resize(fs::file_size(fixture("good.msi")), 0);
             std::fstream out(work / "update.msi", std::ios::binary | std::ios::in | std::ios::out);
             out.write(reinterpret_cast<const char*>(other.data()),
                       static_cast<std::streamsize>(other.size()));
             return fd;
         },
         trust()},
        {"another key", [](const fs::path&) { return open_file(fixture("other-key.msi")); },
         trust()},
        {"another pin",
         [](const fs::path&) { return open_file(fixture("good.msi")); },
         {other_->key_pin, kUpgradeCode}},
        {"not a file", [](const fs::path& work) { return open_file(work); }, trust()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path work = folder_.path() / c.name;
        fs::create_directories(work);
        const platform::UniqueFd package = c.package(work);
        EXPECT_EQ(install_update_package(package.get(), release_of(fixture("good.msi")), root(),
                                         c.trust, checker()),
                  1);
        EXPECT_TRUE(fs::is_empty(root()));
    }
}

TEST_F(UpdateHelperTest, TheInstallerNeverWritesThroughALink) {
    const fs::path elsewhere = folder_.path() / "elsewhere";
    fs::create_directories(elsewhere);
    fs::create_directories(root());
    fs::create_symlink(elsewhere, root() / "Fusion");
    const platform::UniqueFd package = open_file(fixture("good.msi"));
    EXPECT_EQ(install_update_package(package.get(), release_of(fixture("good.msi")), root(),
                                     trust(), checker()),
              1);
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_FALSE(fs::exists(root() / kInstalledProductsFileName));
}

TEST_F(UpdateHelperTest, TheInstallerProgramTakesOnlyItsOwnCommandLine) {
    const WindowsUpdateRelease release = release_of(fixture("good.msi"));
    const std::string size = std::to_string(release.package_size);
    const std::string build = std::to_string(kBuild);
    EXPECT_EQ(installer_arguments("/opt/velotrace", release),
              (std::vector<std::string>{"/opt/velotrace/velodesk-install", "--vtc-install-update",
                                        "1.2.3", build, release.package_sha256, size}));
    const std::vector<std::vector<std::string>> refused = {
        {"velodesk-install"},
        {"velodesk-install", "--vtc-install-update", "1.2.3", build, release.package_sha256},
        {"velodesk-install", "--vtc-apply-update", "1.2.3", build, release.package_sha256, size},
        {"velodesk-install", "--vtc-install-update", "1.2.3", "29", release.package_sha256, size},
        {"velodesk-install", "--vtc-install-update", "1.2.3", build, release.package_sha256,
         "67108865"},
    };
    for (const auto& args : refused) {
        EXPECT_EQ(run_update_installer(args, root(), trust(), checker()), 1) << args.size();
    }
}

// --- an install cut short ------------------------------------------------------------------

// The program runs to its end as the plug-in would start it.
bool starts(const fs::path& program, const fs::path& scratch) {
    const fs::path record = scratch / "started";
    fs::remove(record);
    platform::ProcessSpec spec;
    spec.program = program.string();
    spec.arguments = {program.string()};
    spec.environment = std::vector<std::string>{"VTC_UPDATE_STUB_RECORD=" + record.string()};
    return platform::run_tool(spec, 30s) && fs::exists(record);
}

bool set_immutable(const fs::path& file, bool immutable) {
    const platform::UniqueFd fd = open_file(file);
    int flags = 0;
    if (!fd || ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0) {
        return false;
    }
    flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    return ::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags) == 0;
}

// A write past this point fails as on a full disk.
int no_more_room(platform::FolderUpdateStep, std::size_t) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{1, 1};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    return 0;
}

TEST_F(UpdateHelperTest, AnInstallCutShortLeavesTheOldProgramStartable) {
    using Step = platform::FolderUpdateStep;
    struct Case {
        const char* name;
        Step step; // where the probe acts
        std::size_t index;
        bool kill;      // else no_more_room
        bool immutable; // the old program cannot be replaced
    };
    // Switched in byte order of the names, the record last: 0 to 2 the plug-in and script files,
    // 3 the program, 4 its signature, 5 the installer, 6 the record.
    const Case cases[] = {
        {"no room to extract", Step::staged, 0, false, false},
        {"no room for the journal", Step::journal, 0, false, false},
        {"the program cannot be replaced", Step::staged, 0, false, true},
        {"killed between the program and its signature", Step::exchange, 4, true, false},
        {"killed before the commit", Step::commit, 0, true, false},
    };
    const WindowsUpdateRelease release = release_of(fixture("good.msi"));
    const fs::path program = root() / platform::companion_program_name();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root());
        install_old_version(root());
        const std::map<std::string, std::string> old = files_below(root());
        if (c.immutable && !set_immutable(program, true)) {
            continue; // no immutable files on this file system
        }
        const platform::FolderUpdateProbe probe = [&c](Step step, std::size_t index) {
            if (step != c.step || index != c.index || c.immutable) {
                return 0;
            }
            if (c.kill) {
                ::raise(SIGKILL);
            }
            return no_more_room(step, index);
        };
        const pid_t child = ::fork();
        if (child == 0) {
            const platform::UniqueFd package = open_file(fixture("good.msi"));
            ::_exit(
                install_update_package(package.get(), release, root(), trust(), checker(), probe));
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (c.immutable) {
            ASSERT_TRUE(set_immutable(program, false));
        }
        if (c.kill) {
            EXPECT_TRUE(WIFSIGNALED(status));
            // Left as it was at that moment: the program is still a whole one.
            EXPECT_TRUE(vtc::test::read_file(program) ==
                            old.at(platform::companion_program_name()) ||
                        vtc::test::read_file(program) == vtc::test::read_file(VTC_UPDATE_STUB));
            EXPECT_TRUE(starts(program, folder_.path()));
            // What the helper does once the installer has ended.
            const platform::UniqueFd root_fd = open_file(root());
            EXPECT_TRUE(platform::recover_folder_update(root_fd.get()));
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
        }
        EXPECT_EQ(files_below(root()), old);
        EXPECT_TRUE(starts(program, folder_.path()));

        // The next run installs, and leaves nothing behind.
        const platform::UniqueFd package = open_file(fixture("good.msi"));
        EXPECT_EQ(install_update_package(package.get(), release, root(), trust(), checker()), 0);
        EXPECT_EQ(vtc::test::read_file(program), vtc::test::read_file(VTC_UPDATE_STUB));
        EXPECT_FALSE(fs::exists(root() / platform::kFolderUpdateWorkspace));
        const platform::UniqueFd root_fd = open_file(root());
        RecordedProducts products(root_fd.get());
        EXPECT_EQ(products.related_product(kUpgradeCode, 0), kProductCode);
        EXPECT_EQ(products.related_product(kUpgradeCode, 1), std::nullopt);
    }
}

// Products as an installer's product database lists them for the upgrade code, in order.
class ListedProducts final : public InstalledProducts {
public:
    struct Listed {
        std::string code;
        int state;
        std::string version;
    };
    explicit ListedProducts(std::vector<Listed> listed) : listed_(std::move(listed)) {}

    std::optional<std::string> related_product(std::string_view upgrade_code, int index) override {
        if (upgrade_code != kUpgradeCode || index < 0 ||
            static_cast<std::size_t>(index) >= listed_.size()) {
            return std::nullopt;
        }
        return listed_[static_cast<std::size_t>(index)].code;
    }
    int product_state(std::string_view product_code) override {
        const Listed* product = find(product_code);
        return product ? product->state : -1;
    }
    std::optional<std::string> product_version(std::string_view product_code) override {
        const Listed* product = find(product_code);
        return product ? std::optional<std::string>(product->version) : std::nullopt;
    }

private:
    const Listed* find(std::string_view code) const {
        for (const Listed& product : listed_) {
            if (product.code == code) {
                return &product;
            }
        }
        return nullptr;
    }
    std::vector<Listed> listed_;
};

// With the whole layout in place, the release counts as installed only when a related product
// installed for use has the release's version, exactly.
TEST_F(UpdateHelperTest, OnlyTheReleasesVersionCountsAsInstalled) {
    install_old_version(root()); // the layout, and a record of 1.2.2
    const WindowsUpdateRelease release = release_of(fixture("good.msi")); // 1.2.3
    const platform::UniqueFd root_fd = open_file(root());
    using Listed = ListedProducts::Listed;
    struct Case {
        const char* name;
        std::vector<Listed> listed;
        bool installed;
    };
    const Case cases[] = {
        {"the release's version", {{kProductCode, kInstallStateDefault, "1.2.3"}}, true},
        {"an older version", {{kProductCode, kInstallStateDefault, "1.2.2"}}, false},
        {"a newer version", {{kProductCode, kInstallStateDefault, "1.2.4"}}, false},
        {"a fourth part", {{kProductCode, kInstallStateDefault, "1.2.3.0"}}, false},
        {"a prefix", {{kProductCode, kInstallStateDefault, "1.2"}}, false},
        {"another version, then the release's",
         {{kOldProductCode, kInstallStateDefault, "1.2.2"},
          {kProductCode, kInstallStateDefault, "1.2.3"}},
         true},
        {"the release's version, not installed for use", {{kProductCode, 2, "1.2.3"}}, false},
        {"no related product", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ListedProducts products(c.listed);
        EXPECT_EQ(is_update_installed(release, products, root_fd.get(), trust()), c.installed);
    }
    // The record the installer keeps: 1.2.2 is installed, so 1.2.3 is not.
    RecordedProducts recorded(root_fd.get());
    EXPECT_FALSE(is_update_installed(release, recorded, root_fd.get(), trust()));
}

TEST_F(UpdateHelperTest, APackageThatLacksPartOfTheLayoutChangesNothing) {
    install_old_version(root());
    const std::map<std::string, std::string> old = files_below(root());
    const platform::UniqueFd package = open_file(fixture("incomplete.msi"));
    EXPECT_EQ(install_update_package(package.get(), release_of(fixture("incomplete.msi")), root(),
                                     trust(), checker()),
              1);
    EXPECT_EQ(files_below(root()), old);
}

// --- the installer's own check, in a child without the superuser's rights -------------------

// Stands in for the child: runs the check in this process, or answers as told; counts the runs.
class InProcessChecker final : public platform::UnprivilegedRunner {
public:
    std::optional<platform::ChildResult> run(int fd, int workspace, const Work& work,
                                             std::size_t max_answer) noexcept override {
        ++runs;
        seen_fd = fd;
        platform::UniqueFd folder = platform::make_private_folder_in(workspace, "in-process");
        if (answer) {
            if (!*answer) {
                return std::nullopt;
            }
            return platform::ChildResult{**answer, std::move(folder), ::geteuid()};
        }
        std::string result = work(fd, folder.get());
        if (result.size() > max_answer) {
            return std::nullopt;
        }
        if (after_work) {
            after_work(folder.get());
        }
        return platform::ChildResult{std::move(result), std::move(folder),
                                     owner.value_or(::geteuid())};
    }
    int runs = 0;
    int seen_fd = -1;
    // Set: the child's answer, none for a child that failed. Unset: the check runs here.
    std::optional<std::optional<std::string>> answer;
    // What else happens to the child's folder once the check is done, and the id the child ran
    // under (unset: this process's).
    std::function<void(int folder)> after_work;
    std::optional<std::uint32_t> owner;
};

TEST_F(UpdateHelperTest, TheInstallerWritesOnlyWhatTheChildPassed) {
    const WindowsUpdateRelease good = release_of(fixture("good.msi"));
    const std::string header = "VTC-PACKAGE-VERDICT-1\n";
    const std::string pass_of_good =
        header + "passed\t" + good.package_sha256 + "\t" + kProductCode + "\n";
    // A release of the good package's digest and the size of a whole package of other bytes,
    // which are handed over instead.
    WindowsUpdateRelease other_bytes = release_of(fixture("other-key.msi"));
    other_bytes.package_sha256 = good.package_sha256;
    struct Case {
        const char* name;
        std::optional<std::optional<std::string>> answer; // unset: the check runs
        const char* package;
        WindowsUpdateRelease release;
        int result;
    };
    const Case cases[] = {
        {"checked and passed", std::nullopt, "good.msi", good, 0},
        {"the child failed", std::optional<std::string>(), "good.msi", good, 1},
        {"refused", header + "refused\n", "good.msi", good, 1},
        {"a pass for another release",
         header + "passed\t" + std::string(64, 'a') + "\t" + kProductCode + "\n", "good.msi", good,
         1},
        {"a pass for bytes that are not the release's", pass_of_good, "other-key.msi", other_bytes,
         1},
        {"no verdict", std::string("passed"), "good.msi", good, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root());
        install_old_version(root());
        const std::map<std::string, std::string> old = files_below(root());
        InProcessChecker checker;
        checker.answer = c.answer;
        const platform::UniqueFd package = open_file(fixture(c.package));
        EXPECT_EQ(install_update_package(package.get(), c.release, root(), trust(), checker),
                  c.result);
        EXPECT_EQ(checker.runs, 1);
        // The child got the sealed copy, not the descriptor the caller handed over.
        EXPECT_NE(checker.seen_fd, package.get());
        if (c.result == 0) {
            const platform::UniqueFd root_fd = open_file(root());
            EXPECT_EQ(recorded_products(root_fd.get()).at(0).product_code, kProductCode);
        } else {
            EXPECT_EQ(files_below(root()), old);
        }
    }
}

TEST_F(UpdateHelperTest, TheInstallerRefusesAReleaseThatIsNotNewer) {
    const WindowsUpdateRelease release = release_of(fixture("good.msi")); // 1.2.3, kBuild
    const std::string older_header = "VTC-INSTALLED-PRODUCTS-1\n";
    const std::string header = "VTC-INSTALLED-PRODUCTS-2\n";
    const std::string product = std::string(kUpgradeCode) + "\t" + kOldProductCode + "\t";
    struct Case {
        const char* name;
        std::string record;
        int result;
    };
    const Case cases[] = {
        {"1.2.4 installed", header + product + "1.2.4\t202612001\n", kInstallerNotNewer},
        {"1.2.3 of this build installed", header + product + "1.2.3\t202612011\n",
         kInstallerNotNewer},
        {"1.2.3 of a later build installed", header + product + "1.2.3\t202612021\n",
         kInstallerNotNewer},
        {"1.2.4 installed by an older installer", older_header + product + "1.2.4\n",
         kInstallerNotNewer},
        {"1.2.3 installed by an older installer", older_header + product + "1.2.3\n",
         kInstallerNotNewer},
        {"1.2.2 installed", header + product + "1.2.2\t202612001\n", kInstallerInstalled},
        {"1.2.2 installed by an older installer", older_header + product + "1.2.2\n",
         kInstallerInstalled},
        {"1.2.2 of a made-up build installed", header + product + "1.2.2\t2147483647\n",
         kInstallerInstalled},
    };
    const std::string installed_record =
        header + kUpgradeCode + "\t" + kProductCode + "\t1.2.3\t" + std::to_string(kBuild) + "\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root());
        install_old_version(root());
        std::ofstream(root() / "installed-products", std::ios::trunc) << c.record;
        const std::map<std::string, std::string> old = files_below(root());
        const platform::UniqueFd package = open_file(fixture("good.msi"));
        EXPECT_EQ(install_update_package(package.get(), release, root(), trust(), checker()),
                  c.result);
        if (c.result == kInstallerInstalled) {
            EXPECT_EQ(vtc::test::read_file(root() / "installed-products"), installed_record);
        } else {
            EXPECT_EQ(files_below(root()), old);
        }
    }

    // The same package handed over again, as a replay through the elevation prompt would.
    fs::remove_all(root());
    fs::create_directories(root());
    for (const int expected : {kInstallerInstalled, kInstallerNotNewer}) {
        const platform::UniqueFd package = open_file(fixture("good.msi"));
        EXPECT_EQ(install_update_package(package.get(), release, root(), trust(), checker()),
                  expected);
        EXPECT_EQ(vtc::test::read_file(root() / "installed-products"), installed_record);
    }
}

// The signed version decides; the build, which only the command line gives, orders releases of
// one version.
TEST_F(UpdateHelperTest, AMadeUpBuildLocksNoLaterVersionOut) {
    fs::create_directories(root());
    struct Step {
        const char* name;
        const char* version;
        std::int32_t build;
        int result;
    };
    const Step steps[] = {
        {"1.3.0 under the largest build", "1.3.0", 2147483647, kInstallerInstalled},
        {"the genuine 1.4.0", "1.4.0", 202612011, kInstallerInstalled},
        {"1.3.0 again", "1.3.0", 2147483647, kInstallerNotNewer},
        {"1.4.0 of a lower build", "1.4.0", 202612010, kInstallerNotNewer},
        {"1.4.0 of the same build", "1.4.0", 202612011, kInstallerNotNewer},
        {"1.4.0 of a higher build", "1.4.0", 202612012, kInstallerInstalled},
    };
    std::pair<std::string, std::int32_t> installed;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        const fs::path package_path = fixture(std::string("good-") + s.version + ".msi");
        const platform::UniqueFd package = open_file(package_path);
        EXPECT_EQ(install_update_package(package.get(),
                                         release_of(package_path, s.version, s.build), root(),
                                         trust(), checker()),
                  s.result);
        if (s.result == kInstallerInstalled) {
            installed = {s.version, s.build};
        }
        const platform::UniqueFd root_fd = open_file(root());
        const std::vector<InstalledProduct> products = recorded_products(root_fd.get());
        ASSERT_EQ(products.size(), 1u);
        EXPECT_EQ(std::make_pair(products[0].version, products[0].build), installed);
    }
}

// The check's extraction is taken only as folders and plain files of one name.
TEST_F(UpdateHelperTest, OnlyFoldersAndPlainFilesTheCheckExtractedAreInstalled) {
    const test::SharedFolder tools;
    struct Case {
        const char* name;
        const char* more; // what the extraction adds: shell commands, $2 its folder
        int result;
    };
    const Case cases[] = {
        {"nothing more", "", kInstallerInstalled},
        {"a link", "ln -s /etc/passwd \"$2/passwd\"", kInstallerFailed},
        {"a link to a folder", "ln -s / \"$2/Fusion/Scripts/everything\"", kInstallerFailed},
        {"a pipe", "mkfifo \"$2/pipe\"", kInstallerFailed},
        {"a second name", "ln \"$2/velodesk-install\" \"$2/second-name\"", kInstallerFailed},
    };
    const WindowsUpdateRelease release = release_of(fixture("good.msi"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root());
        install_old_version(root());
        const std::map<std::string, std::string> old = files_below(root());
        PackageTools with;
        with.msiextract =
            tools
                .script("msiextract",
                        std::string("#!/bin/sh\n/usr/bin/msiextract \"$@\" || exit 1\n") + c.more +
                            "\n")
                .string();
        const platform::UniqueFd package = open_file(fixture("good.msi"));
        EXPECT_EQ(
            install_update_package(package.get(), release, root(), trust(), checker(), {}, with),
            c.result);
        if (c.result == kInstallerInstalled) {
            EXPECT_EQ(vtc::test::read_file(root() / "velodesk-install"), "installer");
        } else {
            EXPECT_EQ(files_below(root()), old);
        }
    }
}

// The extracted files are taken only as the check's own: an entry of any other id, which only
// another process could have put in the child's folder, refuses the install.
TEST_F(UpdateHelperTest, OnlyEntriesOfTheChecksIdAreInstalled) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only the superuser can give files to other ids";
    }
    // Ids of no account; no process runs under them here.
    constexpr std::uint32_t kCheckId = 3999999941;
    constexpr std::uint32_t kOtherId = 3999999943;
    struct Case {
        const char* name;
        // Below the extracted files, given to `id`; none: every entry is the check's.
        const char* entry;
        std::uint32_t id;
        int result;
    };
    const Case cases[] = {
        {"every entry the check's", nullptr, 0, 0},
        {"a file of another id", "Fusion/Scripts/Edit/Velotrace/Mark Activity Regions.lua",
         kOtherId, 1},
        {"a folder of another id", "OFX/Plugins", kOtherId, 1},
        {"the program of the superuser", "velodesk-install", 0, 1},
    };
    const WindowsUpdateRelease release = release_of(fixture("good.msi"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root());
        install_old_version(root());
        const std::map<std::string, std::string> old = files_below(root());
        InProcessChecker checker;
        checker.owner = kCheckId;
        checker.after_work = [&c](int folder) {
            const fs::path files =
                fs::path("/proc/self/fd") / std::to_string(folder) / kExtractedFilesFolder;
            const auto give = [](const fs::path& path, std::uint32_t id) {
                ASSERT_EQ(::lchown(path.c_str(), id, id), 0) << path;
            };
            give(files, kCheckId);
            for (const auto& entry : fs::recursive_directory_iterator(files)) {
                give(entry.path(), kCheckId);
            }
            if (c.entry != nullptr) {
                give(files / c.entry, c.id);
            }
        };
        const platform::UniqueFd package = open_file(fixture("good.msi"));
        EXPECT_EQ(install_update_package(package.get(), release, root(), trust(), checker),
                  c.result);
        EXPECT_EQ(checker.runs, 1);
        if (c.result == 0) {
            EXPECT_EQ(vtc::test::read_file(root() / "velodesk-install"), "installer");
        } else {
            EXPECT_TRUE(files_below(root()) == old) << "the installed files changed";
        }
    }
}

// --- the helper -----------------------------------------------------------------------------

struct Box {
    std::string text;
    ui::MessageIcon icon;
};

// An installer runner the test scripts: it may install for real (in this process) and then
// report an exit code, never end, or refuse to start.
class ScriptedRunner final : public InstallerRunner {
public:
    enum class Mode { install_then_exit, exit_only, never_ends, refuse, killed_halfway };

    std::unique_ptr<RunningInstaller> start(int package_fd,
                                            const WindowsUpdateRelease& release) override {
        ++starts;
        if (mode == Mode::refuse) {
            return nullptr;
        }
        if (mode == Mode::install_then_exit) {
            installed = install_update_package(package_fd, release, root, trust,
                                               UpdateHelperTest::checker()) == 0;
            if (after_install) {
                after_install();
            }
        }
        if (mode == Mode::killed_halfway) {
            // The installer process is killed after some of the files were switched.
            const pid_t child = ::fork();
            if (child == 0) {
                install_update_package(
                    package_fd, release, root, trust, UpdateHelperTest::checker(),
                    [](platform::FolderUpdateStep step, std::size_t index) {
                        if (step == platform::FolderUpdateStep::exchange && index == 4) {
                            ::raise(SIGKILL);
                        }
                        return 0;
                    });
                ::_exit(0);
            }
            ::waitpid(child, nullptr, 0);
        }
        class Running final : public RunningInstaller {
        public:
            explicit Running(std::optional<std::uint32_t> code) : code_(code) {}
            std::optional<std::uint32_t> wait(std::chrono::milliseconds) override { return code_; }

        private:
            std::optional<std::uint32_t> code_;
        };
        return std::make_unique<Running>(
            mode == Mode::never_ends ? std::nullopt : std::optional<std::uint32_t>(exit_code));
    }

    Mode mode = Mode::install_then_exit;
    std::uint32_t exit_code = 0;
    fs::path root;
    UpdateTrust trust;
    std::function<void()> after_install;
    int starts = 0;
    bool installed = false;
};

class HelperRunTest : public UpdateHelperTest {
protected:
    void SetUp() override {
        fs::create_directories(updates());
        fs::permissions(updates(), fs::perms::owner_all);
        fs::create_directories(root());
        fs::copy_file(fixture("good.msi"), updates() / "update.msi");
        runner_->root = root();
        runner_->trust = trust();
        environment_.folder = updates();
        environment_.executable_path = (updates() / "VTCUpdateHelper.exe").string();
        environment_.trust = trust();
        environment_.install_root = root();
        environment_.companion_wait = 2s;
        environment_.installer_wait = 2s;
        environment_.is_resolve_running = [this] { return resolve_running_; };
        environment_.installer = runner_;
        environment_.show_box = [this](std::string_view text, ui::MessageIcon icon) {
            boxes_.push_back({std::string(text), icon});
        };
        environment_.start_program = [this](const std::string& program,
                                            const std::vector<std::string>& arguments) {
            launched_.push_back(arguments);
            EXPECT_EQ(program, arguments.front());
            return launch_works_;
        };
    }

    std::vector<std::string> helper_args(std::string pid = "999999999") {
        const WindowsUpdateRelease release = release_of(fixture("good.msi"));
        return {environment_.executable_path,
                "--vtc-apply-update",
                std::move(pid),
                "1.2.3",
                std::to_string(kBuild),
                release.package_sha256,
                std::to_string(release.package_size)};
    }

    std::vector<std::string> relaunch_args() const {
        return {(root() / platform::companion_program_name()).string(), "--vtc-update-attempted",
                std::to_string(kBuild)};
    }

    std::string text(ManagerText row_number) const {
        return std::string(manager_window_strings(kUiEnglish)[row_number]);
    }

    std::shared_ptr<ScriptedRunner> runner_ = std::make_shared<ScriptedRunner>();
    UpdateHelperEnvironment environment_;
    bool resolve_running_ = false;
    bool launch_works_ = true;
    std::vector<Box> boxes_;
    std::vector<std::vector<std::string>> launched_;
};

TEST_F(HelperRunTest, OtherCommandLinesAreNotTheHelpers) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"Velodesk"},
          {"Velodesk", "--vtc-update-attempted", "5"},
          {"Velodesk", "--VTC-APPLY-UPDATE", "1", "1.2.3", "45", "a", "1"}}) {
        EXPECT_EQ(run_update_helper(args, environment_), -1);
    }
    EXPECT_EQ(runner_->starts, 0);
}

TEST_F(HelperRunTest, BadCommandLinesEndSilently) {
    struct Case {
        const char* name;
        std::function<void(std::vector<std::string>& args)> change;
    };
    const std::string upper_sha = [&] {
        std::string sha = release_of(fixture("good.msi")).package_sha256;
        for (char& c : sha) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        return sha;
    }();
    const Case cases[] = {
        {"six arguments", [](auto& a) { a.pop_back(); }},
        {"eight arguments", [](auto& a) { a.push_back("x"); }},
        {"pid 0", [](auto& a) { a[2] = "0"; }},
        {"size 67108865", [](auto& a) { a[6] = "67108865"; }},
        {"a build with a sign", [](auto& a) { a[4] = "+202612011"; }},
        {"build 29", [](auto& a) { a[4] = "29"; }},
        {"an upper-case digest", [&](auto& a) { a[5] = upper_sha; }},
        {"a control character in the version", [](auto& a) { a[3] = "1.2\x01"; }},
        {"a version of four parts", [](auto& a) { a[3] = "1.2.3.0"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = helper_args();
        c.change(args);
        EXPECT_EQ(run_update_helper(args, environment_), 1);
    }
    // Run from anywhere but the update folder.
    environment_.executable_path = (folder_.path() / "VTCUpdateHelper.exe").string();
    EXPECT_EQ(run_update_helper(helper_args(), environment_), 1);
    environment_.executable_path = (updates() / "vtcupdatehelper.exe").string();
    EXPECT_EQ(run_update_helper(helper_args(), environment_), 1);
    environment_.folder.reset();
    EXPECT_EQ(run_update_helper(helper_args(), environment_), 1);

    EXPECT_TRUE(boxes_.empty());
    EXPECT_TRUE(launched_.empty());
    EXPECT_EQ(runner_->starts, 0);
}

TEST_F(HelperRunTest, EachInstallerOutcomeHasItsBoxAndRelaunch) {
    using Mode = ScriptedRunner::Mode;
    struct Case {
        const char* name;
        Mode mode;
        std::uint32_t exit_code;
        bool remove_script; // "Mark Activity Regions.lua" missing after the install
        ManagerText row;
        bool relaunched;
        int result;
    };
    const Case cases[] = {
        {"installed", Mode::install_then_exit, 0, false, row::helper_installed, true, 0},
        {"installed, restart", Mode::install_then_exit, 3010, false, row::helper_installed_restart,
         true, 0},
        {"installed, a file missing", Mode::install_then_exit, 0, true, row::helper_install_failed,
         true, 1},
        {"installed but failed", Mode::install_then_exit, 1603, false, row::helper_install_failed,
         true, 1},
        {"cancelled", Mode::exit_only, 1602, false, row::helper_install_failed, true, 1},
        {"refused elevation", Mode::refuse, 0, false, row::helper_install_failed, true, 1},
        {"still running", Mode::never_ends, 0, false, row::helper_installer_running, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root());
        fs::create_directories(root());
        boxes_.clear();
        launched_.clear();
        runner_->mode = c.mode;
        runner_->exit_code = c.exit_code;
        runner_->after_install = [&] {
            if (c.remove_script) {
                fs::remove(root() / "Fusion/Scripts/Edit/Velotrace/Mark Activity Regions.lua");
            }
        };
        EXPECT_EQ(run_update_helper(helper_args(), environment_), c.result);
        ASSERT_EQ(boxes_.size(), 1u);
        EXPECT_EQ(boxes_[0].text, text(c.row));
        EXPECT_EQ(boxes_[0].icon, ui::MessageIcon::information);
        EXPECT_EQ(launched_.size(), c.relaunched ? 1u : 0u);
        if (c.relaunched) {
            EXPECT_EQ(launched_[0], relaunch_args());
        }
    }
}

TEST_F(HelperRunTest, AnInstallerKilledHalfwayIsRolledBackBeforeTheOutcome) {
    install_old_version(root());
    const std::map<std::string, std::string> old = files_below(root());
    runner_->mode = ScriptedRunner::Mode::killed_halfway;
    runner_->exit_code = 1603;
    EXPECT_EQ(run_update_helper(helper_args(), environment_), 1);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, text(row::helper_install_failed));
    EXPECT_EQ(launched_, std::vector<std::vector<std::string>>{relaunch_args()});
    // The program reopened is the old one, whole, with all its files.
    EXPECT_EQ(files_below(root()), old);
}

TEST_F(HelperRunTest, APackageReplacedAfterStagingIsNotInstalled) {
    fs::remove(updates() / "update.msi");
    fs::copy_file(fixture("other-key.msi"), updates() / "update.msi");
    EXPECT_EQ(run_update_helper(helper_args(), environment_), 1);
    EXPECT_EQ(runner_->starts, 0);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, text(row::install_failed));
    EXPECT_EQ(boxes_[0].icon, ui::MessageIcon::error);
    EXPECT_EQ(launched_, std::vector<std::vector<std::string>>{relaunch_args()});

    // Missing altogether: the same.
    boxes_.clear();
    fs::remove(updates() / "update.msi");
    EXPECT_EQ(run_update_helper(helper_args(), environment_), 1);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, text(row::install_failed));
}

TEST_F(HelperRunTest, ResolveRunningStopsTheInstallation) {
    resolve_running_ = true;
    EXPECT_EQ(run_update_helper(helper_args(), environment_), 1);
    EXPECT_EQ(runner_->starts, 0);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, text(row::quit_resolve));
    EXPECT_EQ(boxes_[0].icon, ui::MessageIcon::information);
    EXPECT_EQ(launched_.size(), 1u);
}

TEST_F(HelperRunTest, AnUnusableUpdateFolderOrRootIsAFailureWithRelaunch) {
    fs::permissions(updates(), fs::perms::owner_all | fs::perms::others_write);
    EXPECT_EQ(run_update_helper(helper_args(), environment_), 1);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, text(row::helper_install_failed));
    EXPECT_EQ(boxes_[0].icon, ui::MessageIcon::error);
    EXPECT_EQ(launched_.size(), 1u);
    fs::permissions(updates(), fs::perms::owner_all);

    // Without an install root nothing can be installed, nor reopened.
    boxes_.clear();
    launched_.clear();
    environment_.install_root.clear();
    EXPECT_EQ(run_update_helper(helper_args(), environment_), 1);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, text(row::helper_install_failed));
    EXPECT_TRUE(launched_.empty());
    EXPECT_EQ(runner_->starts, 0);
}

TEST_F(HelperRunTest, AFailedRelaunchSaysSo) {
    launch_works_ = false;
    EXPECT_EQ(run_update_helper(helper_args(), environment_), 0);
    ASSERT_EQ(boxes_.size(), 2u);
    EXPECT_EQ(boxes_[0].text, text(row::helper_installed));
    EXPECT_EQ(boxes_[1].text, text(row::helper_reopen_failed));
    EXPECT_EQ(boxes_[1].icon, ui::MessageIcon::error);
}

TEST_F(HelperRunTest, TheHelperWaitsForTheCompanionToEnd) {
    // A companion that is still running after the wait: silent end, nothing installed.
    const pid_t running = ::fork();
    if (running == 0) {
        ::pause();
        ::_exit(0);
    }
    environment_.companion_wait = 200ms;
    EXPECT_EQ(run_update_helper(helper_args(std::to_string(running)), environment_), 1);
    EXPECT_EQ(runner_->starts, 0);
    EXPECT_TRUE(boxes_.empty());
    EXPECT_TRUE(launched_.empty());

    // One that ends during the wait: the helper goes on.
    std::thread ender([running] {
        std::this_thread::sleep_for(100ms);
        ::kill(running, SIGTERM);
    });
    environment_.companion_wait = 10s;
    EXPECT_EQ(run_update_helper(helper_args(std::to_string(running)), environment_), 0);
    ender.join();
    ::waitpid(running, nullptr, 0);
    EXPECT_EQ(runner_->starts, 1);

    // One already gone (reaped, no such process).
    const pid_t gone = ::fork();
    if (gone == 0) {
        ::_exit(0);
    }
    ::waitpid(gone, nullptr, 0);
    fs::remove_all(root());
    fs::create_directories(root());
    EXPECT_EQ(run_update_helper(helper_args(std::to_string(gone)), environment_), 0);
    EXPECT_EQ(runner_->starts, 2);
}

TEST_F(HelperRunTest, TheInstalledProgramIsReopenedForReal) {
    const fs::path record = folder_.path() / "relaunch-record";
    ::setenv("VTC_UPDATE_STUB_RECORD", record.c_str(), 1);
    environment_.start_program = [](const std::string& program,
                                    const std::vector<std::string>& arguments) {
        return platform::spawn_detached(program, arguments);
    };
    EXPECT_EQ(run_update_helper(helper_args(), environment_), 0);
    ASSERT_TRUE(appears(record));
    ::unsetenv("VTC_UPDATE_STUB_RECORD");
    const std::vector<std::string> lines = stub_record(record);
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0], "arg=" + relaunch_args()[0]);
    EXPECT_EQ(lines[1], "arg=--vtc-update-attempted");
    EXPECT_EQ(lines[2], "arg=" + std::to_string(kBuild));
    EXPECT_EQ(lines.back(), "session-leader=1");
}

// --- starting the helper and the installer --------------------------------------------------

TEST_F(UpdateHelperTest, TheHelperStartsFromItsHeldCopyInTheUpdateFolder) {
    fs::create_directories(updates());
    fs::copy_file(VTC_UPDATE_STUB, updates() / "VTCUpdateHelper.exe");
    WindowsPreparedUpdate prepared;
    prepared.release = release_of(fixture("good.msi"));
    prepared.folder = updates().string();
    prepared.folder_handle = open_file(updates());
    prepared.helper_handle = open_file(updates() / "VTCUpdateHelper.exe");
    // The name now holds something else: the held copy is what starts.
    fs::remove(updates() / "VTCUpdateHelper.exe");
    test::write_bytes(updates() / "VTCUpdateHelper.exe", {'#', '!', '/', 'b', 'a', 'd'});

    const fs::path record = folder_.path() / "helper-record";
    ::setenv("VTC_UPDATE_STUB_RECORD", record.c_str(), 1);
    const bool started = launch_update_helper(prepared);
    ::unsetenv("VTC_UPDATE_STUB_RECORD");
    if (is_resolve_running()) {
        GTEST_SKIP() << "a process named like DaVinci Resolve runs on this machine";
    }
    ASSERT_TRUE(started);
    ASSERT_TRUE(appears(record));
    std::vector<std::string> expected;
    for (const std::string& arg :
         update_helper_arguments(prepared, static_cast<std::uint64_t>(::getpid()))) {
        expected.push_back("arg=" + arg);
    }
    expected.push_back("cwd=" + fs::canonical(updates()).string());
    std::vector<std::string> lines = stub_record(record);
    ASSERT_EQ(lines.size(), expected.size() + 2);
    // A session of its own (started twice removed, it does not lead it).
    EXPECT_NE(lines[expected.size()], "session=" + std::to_string(::getsid(0)));
    lines.resize(expected.size());
    EXPECT_EQ(lines, expected);
}

TEST_F(UpdateHelperTest, TheSystemRunnerHandsThePackageOverAsStandardInput) {
    fs::create_directories(root());
    const fs::path installer = root() / "velodesk-install";
    struct Case {
        const char* name;
        std::string script;
        std::optional<std::uint32_t> exit_code;
    };
    const Case cases[] = {
        {"exit 7", "#!/bin/sh\ncat > \"$0.stdin\"\necho \"$@\" > \"$0.args\"\nexit 7\n", 7},
        {"killed", "#!/bin/sh\nkill -9 $$\n", 1603},
        {"still running", "#!/bin/sh\nexec sleep 2\n", std::nullopt},
    };
    const WindowsUpdateRelease release = release_of(fixture("good.msi"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(installer);
        test::write_bytes(installer, std::vector<std::uint8_t>(c.script.begin(), c.script.end()));
        fs::permissions(installer, fs::perms::owner_all);
        const auto runner = make_system_installer_runner(root());
        const platform::UniqueFd package = open_file(fixture("good.msi"));
        auto running = runner->start(package.get(), release);
        ASSERT_TRUE(running);
        EXPECT_EQ(running->wait(c.exit_code ? 10s : 300ms), c.exit_code);
    }
    EXPECT_EQ(vtc::test::read_file(root() / "velodesk-install.stdin"),
              vtc::test::read_file(fixture("good.msi")));
    EXPECT_EQ(vtc::test::read_file(root() / "velodesk-install.args"),
              "--vtc-install-update 1.2.3 " + std::to_string(kBuild) + " " +
                  release.package_sha256 + " " + std::to_string(release.package_size) + "\n");
    // Nothing to run: it cannot be started.
    fs::remove(installer);
    const platform::UniqueFd package = open_file(fixture("good.msi"));
    EXPECT_FALSE(make_system_installer_runner(root())->start(package.get(), release));
}

} // namespace
