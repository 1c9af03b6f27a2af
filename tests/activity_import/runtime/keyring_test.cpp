// The credential key in a real Secret Service: gnome-keyring, started here on the private
// session bus that the test runs under (ctest starts this binary with dbus-run-session).

#include "activity_import/common/error.h"
#include "activity_import/runtime/credential_seal.h"
#include "activity_import/runtime/protected_storage.h"
#include "activity_import/runtime/runtime.h"
#include "platform/secrets/secret_service.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

using namespace vtc::activity;
namespace fs = std::filesystem;

const vtc::platform::SecretItemName kTestItem{"com.vantomel.Velotrace.Test", "test-key"};

// A gnome-keyring-daemon per test, with an unlocked login keyring in a private folder, stopped
// by its process id at the test's end: a test that locks the keyring leaves nothing locked for
// the next.
class Keyring : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"data", "home", "run"}) {
            fs::create_directory(folder.path() / name);
        }
        fs::permissions(folder.path() / "run", fs::perms::owner_all);
        ::setenv("XDG_DATA_HOME", (folder.path() / "data").c_str(), 1);
        ::setenv("HOME", (folder.path() / "home").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (folder.path() / "run").c_str(), 1);

        int input[2];
        ASSERT_EQ(::pipe(input), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        posix_spawn_file_actions_addclose(&actions, input[1]);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        char* argv[] = {const_cast<char*>("gnome-keyring-daemon"),
                        const_cast<char*>("--foreground"), const_cast<char*>("--unlock"),
                        const_cast<char*>("--components=secrets"), nullptr};
        const int spawned =
            posix_spawnp(&daemon, "gnome-keyring-daemon", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        ASSERT_EQ(spawned, 0) << "gnome-keyring-daemon is not installed";
        const char password[] = "keyring test password";
        ASSERT_EQ(::write(input[1], password, sizeof(password) - 1),
                  static_cast<ssize_t>(sizeof(password) - 1));
        ::close(input[1]);

        // Ask the bus, not the service: a call to the service before our daemon owns the name
        // would have the bus start another, locked, keyring daemon. The name must be our
        // daemon's (it does not fork in the foreground), not a previous test's that is still
        // going away.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (pid_t owner = secrets_owner(); owner != daemon; owner = secrets_owner()) {
            int status = 0;
            if (::waitpid(daemon, &status, WNOHANG) == daemon) {
                daemon = -1; // reaped: its number may be another process's by TearDown
                FAIL() << "gnome-keyring-daemon ended; the Secret Service is owned by " << owner;
            }
            ASSERT_LT(std::chrono::steady_clock::now(), deadline)
                << "the Secret Service is owned by " << owner << ", not by our daemon " << daemon;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const vtc::platform::SecretItemName probe{"com.vantomel.Velotrace.Test", "probe"};
        while (!vtc::platform::secret_service_store(probe, "probe", std::vector<std::uint8_t>{1})) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the keyring stays locked";
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    void TearDown() override {
        // libsecret keeps one connection to the service per process; the next test's daemon
        // needs a new one.
        secret_service_disconnect();
        if (daemon > 0) {
            ::kill(daemon, SIGTERM);
            int status = 0;
            ::waitpid(daemon, &status, 0);
        }
        // The bus drops the name only once it sees the daemon's connection close; a daemon
        // started before that would find the name taken and never own it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (secrets_owner() != 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                ADD_FAILURE() << "the Secret Service name is still owned a minute after its "
                                 "daemon ended";
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // The process that owns the Secret Service's name on the bus, 0 when nobody does, -1 when
    // the bus did not say.
    static pid_t secrets_owner() {
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (bus == nullptr) {
            g_clear_error(&error);
            return -1;
        }
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "GetConnectionUnixProcessID", g_variant_new("(s)", "org.freedesktop.secrets"),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 10000, nullptr, &error);
        pid_t owner = -1;
        if (reply != nullptr) {
            guint32 pid = 0;
            g_variant_get(reply, "(u)", &pid);
            g_variant_unref(reply);
            owner = static_cast<pid_t>(pid);
        } else if (error != nullptr && g_dbus_error_is_remote_error(error)) {
            gchar* name = g_dbus_error_get_remote_error(error);
            if (g_strcmp0(name, "org.freedesktop.DBus.Error.NameHasNoOwner") == 0) {
                owner = 0;
            }
            g_free(name);
        }
        g_clear_error(&error);
        g_object_unref(bus);
        return owner;
    }

    // Locks the default collection through the service itself.
    static void lock_default_collection() {
        GError* error = nullptr;
        SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
        ASSERT_NE(service, nullptr);
        SecretCollection* collection = secret_collection_for_alias_sync(
            service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
        ASSERT_NE(collection, nullptr);
        GList objects{collection, nullptr, nullptr};
        secret_service_lock_sync(service, &objects, nullptr, nullptr, &error);
        EXPECT_EQ(error, nullptr);
        g_clear_error(&error);
        g_object_unref(collection);
        g_object_unref(service);
    }

    vtc::test::TempDir folder;
    pid_t daemon = -1;
};

TEST_F(Keyring, StoresAndFindsASecret) {
    std::vector<std::uint8_t> out{1, 2, 3};
    EXPECT_EQ(vtc::platform::secret_service_lookup(kTestItem, out),
              vtc::platform::SecretLookup::missing);
    EXPECT_TRUE(out.empty());
    const std::vector<std::uint8_t> secret = {0, 1, 2, 0xFF, 0, 42};
    ASSERT_TRUE(vtc::platform::secret_service_store(kTestItem, "test", secret));
    ASSERT_EQ(vtc::platform::secret_service_lookup(kTestItem, out),
              vtc::platform::SecretLookup::found);
    EXPECT_EQ(out, secret); // binary, zero bytes included
    const std::vector<std::uint8_t> replaced = {9, 9};
    ASSERT_TRUE(vtc::platform::secret_service_store(kTestItem, "test", replaced));
    ASSERT_EQ(vtc::platform::secret_service_lookup(kTestItem, out),
              vtc::platform::SecretLookup::found);
    EXPECT_EQ(out, replaced);
}

TEST_F(Keyring, CredentialsSealedUnderTheKeyringKey) {
    vtc::test::TempDir storage;
    WindowsRuntime runtime(WindowsRuntime::Seams{
        storage.path() / "ActivityImport", secret_service_key_provider(), {}});
    const Runtime record = runtime.runtime();
    const std::string token(43, 'K');
    ASSERT_TRUE(record.write_credential("coros", token));
    EXPECT_EQ(record.read_credential("coros"), token);
    std::vector<std::uint8_t> key;
    ASSERT_EQ(secret_service_key_provider()->load(key), CredentialKeyProvider::Lookup::found);
    EXPECT_EQ(key.size(), kCredentialKeyBytes);
    // Another runtime (the next program run) opens it with the same key.
    WindowsRuntime later(WindowsRuntime::Seams{
        storage.path() / "ActivityImport", secret_service_key_provider(), {}});
    EXPECT_EQ(later.runtime().read_credential("coros"), token);
}

TEST_F(Keyring, ALockedKeyringStoresNothing) {
    vtc::test::TempDir storage;
    WindowsRuntime runtime(WindowsRuntime::Seams{
        storage.path() / "ActivityImport", secret_service_key_provider(), {}});
    const Runtime record = runtime.runtime();
    ASSERT_TRUE(record.write_credential("garmin", "{}"));
    ASSERT_TRUE(
        vtc::platform::secret_service_store(kTestItem, "test", std::vector<std::uint8_t>{7}));
    lock_default_collection();
    std::vector<std::uint8_t> out;
    EXPECT_EQ(vtc::platform::secret_service_lookup(kTestItem, out),
              vtc::platform::SecretLookup::unavailable);
    EXPECT_FALSE(
        vtc::platform::secret_service_store(kTestItem, "test", std::vector<std::uint8_t>{1}));
    EXPECT_FALSE(record.write_credential("garmin", "{\"x\":1}"));
    try {
        record.read_credential("garmin");
        ADD_FAILURE() << "read a credential without its key";
    } catch (const Error& error) {
        EXPECT_EQ(error.operation, "storage.unprotectCredential");
        EXPECT_EQ(error.native_code, static_cast<std::uint32_t>(ENOKEY));
    }
    EXPECT_EQ(std::vector<std::string>{}, [&] {
        std::vector<std::string> temporaries;
        for (const auto& entry : fs::directory_iterator(storage.path() / "ActivityImport")) {
            if (entry.path().extension() == ".tmp") {
                temporaries.push_back(entry.path().filename());
            }
        }
        return temporaries;
    }());
}

} // namespace
