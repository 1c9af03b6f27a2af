// The package installer as the process the helper starts (a test build that differs only in
// where its root, trusted key and tools come from): the exit status of each outcome, and real
// installs while a process of the user who approved the elevation tries to steer the check.

#include "platform/process/process_spawn.h"
#include "platform/process/unprivileged_child.h"
#include "tests/companion/install/install_fixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <set>
#include <sstream>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace vtc;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::files_below;
using test::install_old_version;
using test::open_file;

// Long enough for any machine; reaching it fails the test instead of hanging it.
constexpr auto kPatience = 10min;

class InstallerProcessTest : public test::InstallFixture {
protected:
    // Starts the installer program on the package, for the release, with more environment.
    std::unique_ptr<platform::Process> start_installer(const fs::path& package,
                                                       const WindowsUpdateRelease& release,
                                                       const std::vector<std::string>& more = {}) {
        const platform::UniqueFd input = open_file(package);
        platform::ProcessSpec spec;
        spec.program = VTC_INSTALLER_TEST_PROGRAM;
        spec.arguments = installer_arguments(root(), release);
        spec.arguments.front() = spec.program;
        spec.environment = std::vector<std::string>{
            "PATH=/usr/bin:/bin",
            "VTC_TEST_INSTALL_ROOT=" + root().string(),
            "VTC_TEST_PUBLISHER_KEY_SHA256=" + trust().publisher_key_sha256,
            "VTC_TEST_UPGRADE_CODE=" + trust().upgrade_code,
        };
        spec.environment->insert(spec.environment->end(), more.begin(), more.end());
        spec.stdin_fd = input.get();
        int error = 0;
        auto process = platform::Process::start(spec, error);
        EXPECT_TRUE(process) << error;
        return process;
    }

    static platform::ProcessExit ended(platform::Process& process) {
        if (process.wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(kPatience)) !=
            platform::Process::WaitResult::ended) {
            process.kill();
            process.wait_for(10s);
            ADD_FAILURE() << "the installer did not end";
        }
        return process.exit();
    }
};

// The statuses are the installer program's interface (0 installed, 1 failed, 3 not newer): read
// from the process as numbers, not from the program's table.
TEST_F(InstallerProcessTest, EachOutcomeIsTheExitStatusOfTheInstallerProcess) {
    install_old_version(root());
    struct Case {
        const char* name;
        const char* package;
        int status;
    };
    const Case cases[] = {
        {"a newer release", "good.msi", 0},
        {"the same release again", "good.msi", 3},
        {"a package of another key", "other-key.msi", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto process = start_installer(fixture(c.package), release_of(fixture(c.package)));
        ASSERT_TRUE(process);
        const platform::ProcessExit exit = ended(*process);
        EXPECT_TRUE(exit.exited) << "signal " << exit.signal;
        EXPECT_EQ(exit.code, c.status);
    }
    EXPECT_EQ(vtc::test::read_file(root() / "velodesk-install"), "installer");
}

// --- a process of the approving user against the check --------------------------------------

// One thing the attacker tried: what, on which process or file, and the error it met (0: it
// worked).
struct Attempt {
    std::string what;
    int error = 0;
};

struct AttackReport {
    std::uint32_t held_uid = 0;       // the id the held program of the check ran under
    pid_t held = 0;                   // that program
    pid_t check = 0;                  // the check's child that started it
    std::set<pid_t> processes_of_uid; // every process of that id
    std::vector<Attempt> attempts;
};

std::string status_field(const std::string& status, const std::string& name) {
    const std::size_t at = status.find("\n" + name + ":\t");
    if (at == std::string::npos) {
        return {};
    }
    const std::size_t start = at + name.size() + 3;
    return status.substr(start, status.find_first_of("\t\n", start) - start);
}

std::string file_text(const fs::path& file) {
    return vtc::test::read_file(file);
}

// In a process of `user`: tries to stop, trace and read every process of the check held at this
// moment and the installer, and to swap the signature and the roots wherever the check's files
// might be; writes what came of each to `report`.
[[noreturn]] void attack(platform::UserIds user, pid_t held, pid_t installer, const fs::path& root,
                         const fs::path& shared, int report) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(user.gid, user.gid, user.gid) != 0 ||
        ::setresuid(user.uid, user.uid, user.uid) != 0) {
        ::_exit(2);
    }
    std::ostringstream out;
    const std::string held_status = file_text("/proc/" + std::to_string(held) + "/status");
    const std::string uid = status_field(held_status, "Uid");
    const std::string check = status_field(held_status, "PPid");
    out << "held " << held << "\ncheck " << check << "\nuid " << uid.substr(0, uid.find('\t'))
        << "\n";
    std::set<std::string> targets = {std::to_string(held), check, std::to_string(installer)};
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator("/proc", ignored)) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") == std::string::npos &&
            pid != std::to_string(::getpid()) &&
            status_field(file_text(entry.path() / "status"), "Uid") == uid) {
            out << "of-uid " << pid << "\n";
            targets.insert(pid);
        }
    }
    // The error of the call just made; 0 when it worked.
    const auto outcome = [](bool worked) { return worked ? 0 : errno; };
    const auto note = [&out](const std::string& what, int error) {
        out << "try " << error << " " << what << "\n";
    };
    for (const std::string& target : targets) {
        const pid_t pid = static_cast<pid_t>(std::stoi(target));
        const int stopped = outcome(::kill(pid, SIGSTOP) == 0);
        note("stop " + target, stopped);
        if (stopped == 0) {
            ::kill(pid, SIGCONT);
        }
        note("trace " + target, outcome(::ptrace(PTRACE_SEIZE, pid, nullptr, nullptr) == 0));
        for (const char* what : {"fd", "mem", "cwd/."}) {
            const int fd = ::open(("/proc/" + target + "/" + what).c_str(), O_RDONLY | O_CLOEXEC);
            note(std::string("open /proc/") + target + "/" + what, outcome(fd >= 0));
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    std::vector<std::string> folders = {
        "/proc/" + std::to_string(held) + "/fd/4", "/proc/" + check + "/fd/5",
        (root / ".vtc-install").string(), (root / ".vtc-install" / "work").string()};
    // Scratch folders of other programs' signature checks come and go in the temporary folder
    // while this runs beside other tests: one that is gone by the time it is tried says nothing.
    std::set<std::string> may_vanish;
    for (const auto& entry : fs::directory_iterator(fs::temp_directory_path(), ignored)) {
        if (entry.path().filename().string().rfind("vtc-signature-", 0) == 0) {
            folders.push_back(entry.path().string());
            may_vanish.insert(entry.path().string());
        }
    }
    const std::pair<const char*, std::string> swaps[] = {
        {"signature.der", file_text(shared / "genuine.der")},
        {"roots.pem", file_text(shared / "foreign-roots.pem")},
    };
    for (const std::string& folder : folders) {
        for (const auto& [name, bytes] : swaps) {
            const std::string target = folder + "/" + name;
            const std::string swap = target + ".swap";
            const int fd = ::open(swap.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0 && errno == ENOENT && may_vanish.count(folder) != 0) {
                continue;
            }
            if (fd < 0) {
                note("swap " + target, outcome(false));
                continue;
            }
            const bool written =
                ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
            ::close(fd);
            note("swap " + target, outcome(written && ::rename(swap.c_str(), target.c_str()) == 0));
        }
    }
    const std::string text = out.str();
    ::_exit(::write(report, text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 3);
}

AttackReport parse_report(const std::string& text) {
    AttackReport report;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const std::size_t space = line.find(' ');
        const std::string kind = line.substr(0, space);
        const std::string rest = line.substr(space + 1);
        if (kind == "held") {
            report.held = std::stoi(rest);
        } else if (kind == "check") {
            report.check = std::stoi(rest);
        } else if (kind == "uid") {
            report.held_uid = static_cast<std::uint32_t>(std::stoul(rest));
        } else if (kind == "of-uid") {
            report.processes_of_uid.insert(std::stoi(rest));
        } else if (kind == "try") {
            const std::size_t second = rest.find(' ');
            report.attempts.push_back({rest.substr(second + 1), std::stoi(rest.substr(0, second))});
        }
    }
    return report;
}

// An account of the user database other than the superuser and nobody, as the user who approved
// the elevation.
std::optional<platform::UserIds> approving_user() {
    for (const char* name : {"daemon", "bin", "sys"}) {
        if (const auto ids = platform::account_ids(name); ids && ids->uid != 0) {
            return ids;
        }
    }
    return std::nullopt;
}

class CheckUnderAttackTest : public InstallerProcessTest {
protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "the check takes an id of its own only under the superuser";
        }
        const auto user = approving_user();
        ASSERT_TRUE(user) << "no account to act as the approving user";
        user_ = *user;
        const fs::path& shared = shared_.path();
        ASSERT_EQ(::mkfifo((shared / "ready").c_str(), 0600), 0);
        ASSERT_EQ(::mkfifo((shared / "go").c_str(), 0600), 0);
        fs::permissions(shared / "ready", fs::perms(0666));
        fs::permissions(shared / "go", fs::perms(0666));
        // Held open for reading and writing, so that neither end ever waits for the other.
        ready_ = platform::UniqueFd(::open((shared / "ready").c_str(), O_RDWR | O_CLOEXEC));
        go_ = platform::UniqueFd(::open((shared / "go").c_str(), O_RDWR | O_CLOEXEC));
        ASSERT_TRUE(ready_ && go_);
        // What the attacker swaps in: the maker's genuine signature, an unrelated CA's root.
        ASSERT_TRUE(test::run_program({"osslsigncode", "extract-signature", "-in",
                                       fixture("good.msi").string(), "-out",
                                       (shared / "genuine.der").string()}));
        fs::copy_file(other_->root_certificate, shared / "foreign-roots.pem");
        for (const char* file : {"genuine.der", "foreign-roots.pem"}) {
            fs::permissions(shared / file, fs::perms(0644));
        }
        // osslsigncode as the check runs it, held before it verifies and after it extracted the
        // signature until the test says go.
        const std::string folder = shared.string();
        osslsigncode_ = shared_.script(
            "osslsigncode", "#!/bin/sh\n"
                            "hold() {\n"
                            "    echo \"$$ $1\" > '" +
                                folder +
                                "/ready'\n"
                                "    read answer < '" +
                                folder +
                                "/go'\n"
                                "}\n"
                                "if [ \"$1\" = verify ]; then hold before-verify; fi\n"
                                "/usr/bin/osslsigncode \"$@\"\n"
                                "status=$?\n"
                                "if [ \"$1\" = extract-signature ]; then hold after-extract; fi\n"
                                "exit $status\n");
    }

    // Runs the installer on the package while the attacker acts at every hold; its exit and the
    // reports.
    std::pair<platform::ProcessExit, std::vector<AttackReport>>
    install_under_attack(const fs::path& package) {
        std::vector<AttackReport> reports;
        const auto process = start_installer(package, release_of(package),
                                             {"VTC_TEST_OSSLSIGNCODE=" + osslsigncode_.string(),
                                              "PKEXEC_UID=" + std::to_string(user_.uid)});
        if (!process) {
            return {};
        }
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd waiting{ready_.get(), POLLIN, 0};
            if (::poll(&waiting, 1, 200) <= 0) {
                if (process->wait_for(0ms) == platform::Process::WaitResult::ended) {
                    return {process->exit(), reports};
                }
                continue;
            }
            char line[128] = {};
            const ssize_t got = ::read(ready_.get(), line, sizeof line - 1);
            const pid_t held = got > 0 ? static_cast<pid_t>(std::atoi(line)) : 0;
            int pipe_ends[2];
            if (held <= 0 || ::pipe2(pipe_ends, O_CLOEXEC) != 0) {
                break;
            }
            const pid_t attacker = ::fork();
            if (attacker == 0) {
                ::close(pipe_ends[0]);
                attack(user_, held, process->pid(), root(), shared_.path(), pipe_ends[1]);
            }
            ::close(pipe_ends[1]);
            std::string text;
            char buffer[4096];
            for (ssize_t n; (n = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) {
                text.append(buffer, static_cast<std::size_t>(n));
            }
            ::close(pipe_ends[0]);
            int status = 0;
            ::waitpid(attacker, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            reports.push_back(parse_report(text));
            EXPECT_EQ(::write(go_.get(), "go\n", 3), 3);
        }
        ADD_FAILURE() << "the check was not held as expected";
        process->kill();
        process->wait_for(10s);
        return {process->exit(), reports};
    }

    // Everything the attacker tried failed for want of rights; the held program ran under an id
    // of its own that no account has, whose only processes were the check's.
    void expect_beyond_reach(const std::vector<AttackReport>& reports) {
        // Held once after the signature was extracted, once before the verification.
        EXPECT_EQ(reports.size(), 2u);
        for (const AttackReport& report : reports) {
            EXPECT_NE(report.held_uid, user_.uid);
            EXPECT_NE(report.held_uid, 0u);
            EXPECT_NE(
                report.held_uid,
                platform::account_ids("nobody").value_or(platform::UserIds{65534, 65534}).uid);
            EXPECT_FALSE(platform::account_ids(report.held_uid)) << report.held_uid;
            EXPECT_EQ(report.processes_of_uid, (std::set<pid_t>{report.held, report.check}));
            EXPECT_FALSE(report.attempts.empty());
            for (const Attempt& attempt : report.attempts) {
                EXPECT_TRUE(attempt.error == EPERM || attempt.error == EACCES)
                    << attempt.what << ": " << (attempt.error == 0 ? "it worked" : "error ")
                    << attempt.error;
            }
            // Nothing of the check is left under its id.
            EXPECT_TRUE(platform::is_unused_id(report.held_uid)) << report.held_uid;
        }
    }

    test::SharedFolder shared_;
    platform::UserIds user_;
    platform::UniqueFd ready_;
    platform::UniqueFd go_;
    fs::path osslsigncode_;
};

TEST_F(CheckUnderAttackTest, AnotherCAsPackageIsRefusedAndTheGenuineOneStillInstalls) {
    install_old_version(root());
    const std::map<std::string, std::string> old = files_below(root());

    const auto [refused, attacked] = install_under_attack(fixture("other-key.msi"));
    EXPECT_TRUE(refused.exited && refused.code == kInstallerFailed)
        << refused.code << " signal " << refused.signal;
    EXPECT_TRUE(files_below(root()) == old) << "the installed files changed";
    expect_beyond_reach(attacked);

    const auto [installed, attacked_again] = install_under_attack(fixture("good.msi"));
    EXPECT_TRUE(installed.exited && installed.code == kInstallerInstalled)
        << installed.code << " signal " << installed.signal;
    EXPECT_EQ(vtc::test::read_file(root() / "velodesk-install"), "installer");
    expect_beyond_reach(attacked_again);
}

} // namespace
