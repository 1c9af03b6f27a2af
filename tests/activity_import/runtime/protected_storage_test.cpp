// Protected storage: credential files sealed under an injected key, the pinned folders, and
// the imported FIT files.

#include "activity_import/fit/validation.h"
#include "activity_import/runtime/protected_storage.h"
#include "activity_import/runtime/runtime.h"
#include "platform/process/install_paths.h"
#include "platform/secrets/secret_service.h"
#include "plugin_services/activity_import.h"
#include "plugin_services/import_answer.h"
#include "tests/activity_import/memory_keys.h"
#include "tests/activity_import/scripted_runtime.h"
#include "tests/activity_import/zip_builder.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sys/stat.h>

namespace {

using namespace vtc::activity;
using vtc::test::error_of;
namespace fs = std::filesystem;
using vtc::test::read_file;

// Writes the text as the whole file, replacing any content, so tests can plant files behind the
// storage's back.
void spill(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Different tails give different bytes, so two imports can be told apart.
Bytes fit_bytes(std::string tail = "records") {
    const std::string fit = vtc::test::fit_like(std::move(tail));
    return {fit.begin(), fit.end()};
}

// lstat reports a link itself rather than its target, and the 07777 mask drops the file-type bits,
// so a private folder compares equal to 0700 and a private file to 0600. A failed lstat is
// reported, and the zeroed mode is returned.
unsigned mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Directory order is unspecified, so the names are sorted to make comparisons with a literal list
// stable.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Each test gets its own temporary folder, an in-memory key store it can inspect and tamper with,
// and a runtime rooted under data/Velotrace/ActivityImport inside that folder.
class ProtectedStorage : public ::testing::Test {
protected:
    ProtectedStorage() {
        keys = std::make_shared<vtc::test::MemoryKeys>();
        root = temp.path() / "data" / "Velotrace" / "ActivityImport";
        // The runtime is held in an optional so a test can emplace a new one with other seams, as
        // the path-length test does.
        runtime.emplace(WindowsRuntime::Seams{root, keys, std::nullopt, temp.path() / "data"});
    }

    const RuntimeState& state() const { return *runtime->state(); }
    // Passes a cancellation check that does nothing, so these writes are never cancelled; tests
    // that need cancellation call write_credential directly.
    bool write(const std::string& provider, const std::string& value) {
        return write_credential(state(), provider, value, [] {});
    }
    std::string read(const std::string& provider) { return read_credential(state(), provider); }

    vtc::test::TempDir temp;
    std::shared_ptr<vtc::test::MemoryKeys> keys;
    fs::path root;
    std::optional<WindowsRuntime> runtime;
};

TEST_F(ProtectedStorage, FirstReadCreatesThePrivateRoot) {
    // Reading with nothing stored answers empty rather than failing.
    EXPECT_EQ(read("coros"), "");
    EXPECT_TRUE(fs::is_directory(root));
    EXPECT_EQ(mode_of(root), 0700u);
    EXPECT_EQ(keys->loads, 0); // nothing stored, nothing to unseal
}

TEST_F(ProtectedStorage, CredentialsRoundTripSealedAndPrivate) {
    const std::string token(43, 'T');
    ASSERT_TRUE(write("coros", token));
    ASSERT_TRUE(write("garmin", "{\"accessToken\":\"secret-token\"}"));
    EXPECT_EQ(read("coros"), token);
    EXPECT_EQ(read("garmin"), "{\"accessToken\":\"secret-token\"}");
    EXPECT_EQ(keys->stores, 1); // one key made on the first write, then reused
    const fs::path file = root / "garmin.sealed";
    EXPECT_EQ(mode_of(file), 0600u);
    // The plaintext must not appear anywhere in the sealed file.
    EXPECT_EQ(read_file(file).find("secret-token"), std::string::npos);
    // The garmin value is 30 bytes long, so the file is exactly the plaintext plus a fixed
    // overhead, whatever the value.
    EXPECT_EQ(read_file(file).size(), 30u + kSealOverheadBytes);
    // Only the two sealed files remain; no temporary file is left beside them.
    EXPECT_EQ(names_in(root), (std::vector<std::string>{"coros.sealed", "garmin.sealed"}));
    // Rewriting replaces the content; a fresh nonce makes another file from the same value.
    const std::string before = read_file(root / "coros.sealed");
    ASSERT_TRUE(write("coros", token));
    EXPECT_NE(read_file(root / "coros.sealed"), before);
    EXPECT_EQ(read("coros"), token);
}

TEST_F(ProtectedStorage, SizeLimits) {
    // A value of exactly the limit is accepted, and once sealed it still fits the file-size limit.
    EXPECT_TRUE(write("garmin", std::string(kMaxCredentialBytes, 'v')));
    EXPECT_EQ(read("garmin").size(), kMaxCredentialBytes);
    EXPECT_LE(fs::file_size(root / "garmin.sealed"), kMaxCredentialFileBytes);

    // The root is removed first so the exists check below can show that the oversized write
    // created nothing.
    fs::remove_all(root);
    EXPECT_FALSE(write("garmin", std::string(kMaxCredentialBytes + 1, 'v')));
    EXPECT_FALSE(fs::exists(root)); // refused before touching the disk

    // This read recreates the root, which spill needs in order to place files below it.
    EXPECT_EQ(read("coros"), "");
    spill(root / "coros.sealed", "");
    EXPECT_EQ(read("coros"), ""); // an empty file holds nothing
    // One byte above the file limit is refused on read, under storage.fileSize with code 13.
    spill(root / "coros.sealed", std::string(kMaxCredentialFileBytes + 1, 'x'));
    const auto error = error_of([&] { read("coros"); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->key, "activity.storageFailed");
    EXPECT_EQ(error->operation, "storage.fileSize");
    EXPECT_EQ(error->native_code, 13u);
    // Oversized files are neither replaced nor deleted.
    EXPECT_FALSE(write("coros", "new"));
    EXPECT_FALSE(write("coros", ""));
    // The size check shows that the oversized file was left as it was.
    EXPECT_EQ(fs::file_size(root / "coros.sealed"), kMaxCredentialFileBytes + 1);
}

TEST_F(ProtectedStorage, LinksAndFoldersInPlaceOfACredential) {
    // Each case starts from a freshly written credential and replaces it with something other than
    // a regular file with a single link. Reads must then fail at storage.openFile, all writes and
    // deletes must fail, and the planted thing must survive.
    ASSERT_TRUE(write("coros", std::string(43, 'a')));
    const fs::path file = root / "coros.sealed";
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::uint32_t native_code;
    };
    const Case cases[] = {
        {"second hard link", [&] { fs::create_hard_link(file, temp.path() / "copy"); }, 13u},
        {"symbolic link",
         [&] {
             // The real file moves out and a link to it takes its name, so the link resolves; only
             // the refusal to follow links makes the open fail with ELOOP.
             fs::rename(file, temp.path() / "elsewhere");
             fs::create_symlink(temp.path() / "elsewhere", file);
         },
         static_cast<std::uint32_t>(ELOOP)},
        {"folder",
         [&] {
             fs::remove(file);
             fs::create_directory(file);
         },
         13u},
    };
    for (const Case& c : cases) {
        // remove_all removes a link itself, not its target, and also removes the folder left by
        // the previous case.
        fs::remove_all(file);
        // Drops the second hard link so the rewritten file starts with a link count of one.
        fs::remove_all(temp.path() / "copy");
        ASSERT_TRUE(write("coros", std::string(43, 'a'))) << c.name;
        c.arrange();
        const auto error = error_of([&] { read("coros"); });
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->operation, "storage.openFile") << c.name;
        EXPECT_EQ(error->native_code, c.native_code) << c.name;
        EXPECT_FALSE(write("coros", std::string(43, 'b'))) << c.name;
        EXPECT_FALSE(write("coros", "")) << c.name;
        // symlink_status does not follow links, so this checks that the planted link, folder or
        // hard-linked file itself is still there.
        EXPECT_TRUE(fs::exists(fs::symlink_status(file))) << c.name;
    }
}

TEST_F(ProtectedStorage, DeletingWithTheEmptyValue) {
    EXPECT_TRUE(write("garmin", "")); // nothing stored: nothing to delete
    ASSERT_TRUE(write("garmin", "x"));
    // The empty value deletes the sealed file instead of storing an empty one, so a later read
    // answers empty.
    EXPECT_TRUE(write("garmin", ""));
    EXPECT_FALSE(fs::exists(root / "garmin.sealed"));
    EXPECT_EQ(read("garmin"), "");
}

TEST_F(ProtectedStorage, CancellationKeepsThePreviousCredential) {
    ASSERT_TRUE(write("coros", std::string(43, 'o')));
    const std::string before = read_file(root / "coros.sealed");
    // A cancellation check that always throws; the writes must report false rather than let the
    // error escape.
    const auto cancelled = [] { throw Error("activity.cancelled"); };
    // Cancelled after the temporary file was written, before it replaced the old one.
    EXPECT_FALSE(write_credential(state(), "coros", std::string(43, 'n'), cancelled));
    EXPECT_FALSE(write_credential(state(), "coros", "", cancelled));
    // Both the replacement and the deletion were abandoned: the old bytes are intact, and no
    // temporary file remains.
    EXPECT_EQ(read_file(root / "coros.sealed"), before);
    EXPECT_EQ(names_in(root), std::vector<std::string>{"coros.sealed"});
    // Through the record: a cancelled runtime writes nothing at all.
    runtime->cancel();
    // The record taken here is still used after the reset below, so it follows the runtime's
    // current cancellation state rather than a snapshot.
    const Runtime record = runtime->runtime();
    EXPECT_FALSE(record.write_credential("coros", std::string(43, 'n')));
    EXPECT_EQ(error_of([&] { record.read_credential("coros"); })->key, "activity.cancelled");
    // After the reset, the same record reads again, and the cancelled write did not change the
    // stored value.
    runtime->reset();
    EXPECT_EQ(record.read_credential("coros"), std::string(43, 'o'));
}

TEST_F(ProtectedStorage, SealedCredentialsOpenOnlyWithTheirKeyAndName) {
    // The coros file is sealed under its own provider name; each case plants it, or a variant, as
    // garmin.sealed and expects unsealing to fail.
    ASSERT_TRUE(write("coros", std::string(43, 'c')));
    const std::string sealed = read_file(root / "coros.sealed");
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::uint32_t native_code;
    };
    const Case cases[] = {
        {"another provider's name", [&] { spill(root / "garmin.sealed", sealed); }, 13u},
        {"another key",
         [&] {
             spill(root / "garmin.sealed", sealed);
             // Flips the lowest bit of the first key byte, so the key differs from the one that
             // sealed the file.
             keys->stored->at(0) ^= 1;
         },
         13u},
        {"altered byte",
         [&] {
             std::string altered = sealed;
             // Flipping bit 0x20 in the middle byte alters the sealed data while keeping its size.
             altered[altered.size() / 2] ^= 0x20;
             spill(root / "garmin.sealed", altered);
         },
         13u},
        {"no key available",
         [&] {
             spill(root / "garmin.sealed", sealed);
             keys->unavailable = true;
         },
         static_cast<std::uint32_t>(ENOKEY)},
    };
    // Saved once and restored at the start of each case, so a key altered by one case does not
    // carry into the next.
    const auto original_key = *keys->stored;
    for (const Case& c : cases) {
        keys->stored = original_key;
        keys->unavailable = false;
        c.arrange();
        const auto error = error_of([&] { read("garmin"); });
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->key, "activity.storageFailed") << c.name;
        EXPECT_EQ(error->operation, "storage.unprotectCredential") << c.name;
        EXPECT_EQ(error->native_code, c.native_code) << c.name;
    }
}

TEST_F(ProtectedStorage, NoKeyMeansNothingIsStored) {
    // An unavailable key makes the write fail, and no new key is made to take its place.
    keys->unavailable = true;
    EXPECT_FALSE(write("coros", std::string(43, 'k')));
    EXPECT_EQ(keys->stores, 0); // an unavailable key is never replaced
    keys->unavailable = false;
    // A key store that refuses to keep a new key also fails the write, and nothing, not even a
    // temporary file, stays under the root.
    keys->refuse_store = true;
    EXPECT_FALSE(write("coros", std::string(43, 'k')));
    EXPECT_FALSE(fs::exists(root / "coros.sealed"));
    EXPECT_EQ(names_in(root), std::vector<std::string>{});
}

TEST_F(ProtectedStorage, ProviderNamesAndPaths) {
    // Only known provider names map to a file. strava is refused with an empty operation, so no
    // system call was reached, and a write for it fails.
    EXPECT_EQ(credential_file_name("coros"), "coros.sealed");
    const auto strava = error_of([&] { credential_file_name("strava"); });
    ASSERT_TRUE(strava);
    EXPECT_EQ(strava->key, "activity.storageFailed");
    EXPECT_EQ(strava->operation, "");
    EXPECT_FALSE(write("strava", "x"));
    const struct {
        const char* base;
        const char* path;
    } malformed[] = {
        {"/", "relative/path"}, {"/", "/a//b"}, {"/", "/a/./b"},     {"/", "/a/../b"},
        {"/", "/a/"},           {"/a", "/a"},   {"/a", "/ab/c"},     {"/a", "/b/c"},
        {"a", "a/b"},           {"", "/a/b"},   {"/a/b", "/a/b//c"},
    };
    // Each pair is refused before any system call: doubled, dot, dot-dot or trailing components, a
    // path equal to its base, a path that only shares a prefix with the base such as /ab/c under
    // /a, a path outside the base, a relative path, and a relative or empty base.
    for (const auto& c : malformed) {
        const auto error = error_of([&] { create_protected_directory(c.base, c.path); });
        ASSERT_TRUE(error) << c.base << " " << c.path;
        EXPECT_EQ(error->operation, "") << c.base << " " << c.path;
    }
    // 38 characters are the 36 of the UUID text plus two braces; with the brace at index 0, index
    // 15 is the version digit, 4 for random UUIDs.
    const std::string uuid = new_uuid_string();
    EXPECT_EQ(uuid.size(), 38u);
    EXPECT_EQ(uuid.front(), '{');
    EXPECT_EQ(uuid.back(), '}');
    EXPECT_EQ(uuid[15], '4');
    EXPECT_EQ(uuid.find_first_of("abcdef"), std::string::npos); // upper-case digits
    EXPECT_NE(uuid, new_uuid_string());
}

TEST_F(ProtectedStorage, ImportedFilesGetAFolderOfTheirOwn) {
    Bytes seen;
    // The validator runs on the file already written in its final place, so it reads the full
    // bytes from disk.
    const fs::path path = runtime->import_fit(fit_bytes(), [&](const fs::path& stored) {
        const std::string content = read_file(stored);
        seen.assign(content.begin(), content.end());
        return true;
    });
    EXPECT_EQ(seen, fit_bytes());
    const fs::path folder = path.parent_path();
    EXPECT_EQ(path.filename(), "activity.fit");
    EXPECT_EQ(folder.parent_path(), root / "ImportedActivities");
    // The folder's name has the length of a braced UUID string, 38 characters.
    EXPECT_EQ(folder.filename().string().size(), 38u);
    EXPECT_EQ(read_file(path), vtc::test::text(fit_bytes()));
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(path), 0600u);
    // A second import, here of other bytes, gets a new folder rather than sharing the first.
    const fs::path second = runtime->import_fit(fit_bytes("other"), [](auto&) { return true; });
    EXPECT_NE(second.parent_path(), folder);
    EXPECT_EQ(names_in(root / "ImportedActivities").size(), 2u);
}

TEST_F(ProtectedStorage, RefusedImportsLeaveNoFolder) {
    const auto accept = [](const fs::path&) { return true; };
    const Bytes fit = fit_bytes();
    Bytes no_signature = fit;
    // Byte 9 is the F of .FIT; a lower-case f shows that the signature check is case-sensitive.
    no_signature[9] = 'f';
    struct Case {
        const char* name;
        Bytes fit;
        FitValidator validator;
        std::string key;
        bool folder_made; // ImportedActivities itself
    };
    const Case cases[] = {
        {"11 bytes", Bytes(fit.begin(), fit.begin() + 11), accept, "activity.invalidFit", false},
        {"no .FIT at byte 8", no_signature, accept, "activity.invalidFit", false},
        {"no validator", fit_bytes(), nullptr, "activity.invalidFit", false},
        {"above 64 MiB", Bytes(kMaxImportBytes + 1, '.'), accept, "activity.tooLarge", false},
        {"validator says no", fit_bytes(), [](auto&) { return false; }, "activity.invalidFit",
         true},
        {"validator throws an import error", fit_bytes(),
         [](auto&) -> bool { throw Error("activity.failed"); }, "activity.failed", true},
        {"validator throws anything else", fit_bytes(),
         [](auto&) -> bool { throw std::runtime_error("x"); }, "activity.invalidFit", true},
        {"cancelled while validating", fit_bytes(),
         [&](auto&) {
             runtime->cancel();
             return true;
         },
         "activity.cancelled", true},
    };
    // Cases that fail on size, signature or a missing validator are refused before
    // ImportedActivities is made. Those refused by the validator leave that folder, but not the
    // per-import folder beneath it.
    for (const Case& c : cases) {
        // The root is removed and cancellation cleared each round, so every case starts with no
        // folders and no pending cancel.
        fs::remove_all(root);
        runtime->reset();
        // An Error thrown by the validator keeps its key, any other exception becomes
        // activity.invalidFit, and a cancellation during validation wins over the validator's yes.
        const auto error = error_of([&] { runtime->import_fit(c.fit, c.validator); });
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->key, c.key) << c.name;
        EXPECT_EQ(fs::exists(root / "ImportedActivities"), c.folder_made) << c.name;
        if (c.folder_made) {
            EXPECT_TRUE(fs::is_empty(root / "ImportedActivities")) << c.name;
        }
    }
}

TEST_F(ProtectedStorage, TheCoreDecidesWhatIsUsable) {
    // A recorded activity from the source tree's test data; an empty read means the fixture was
    // not found.
    const std::string fixture = read_file(vtc::test::source_dir() / "tests/data/fit/run_1h.fit");
    ASSERT_FALSE(fixture.empty());
    const fs::path path =
        runtime->import_fit(Bytes(fixture.begin(), fixture.end()), core_fit_validator());
    // Accepted files are stored byte for byte.
    EXPECT_EQ(read_file(path), fixture);
    // A FIT header with nothing usable behind it.
    const auto error = error_of([&] { runtime->import_fit(fit_bytes(), core_fit_validator()); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->key, "activity.invalidFit");
    // The refused import left no folder behind, so only the accepted one remains.
    EXPECT_EQ(names_in(root / "ImportedActivities").size(), 1u);
}

TEST_F(ProtectedStorage, ImportPathsBeyond240BytesAreRefused) {
    // Room for ImportedActivities, none for "/{GUID}" below it.
    const std::size_t used = temp.path().string().size() + 1 + 19;
    // Ensures that the root's own name gets more than 20 bytes.
    ASSERT_LT(used, kMaxStoragePathBytes - 20);
    root = temp.path() / std::string(kMaxStoragePathBytes - used, 'r');
    // These seams carry no data folder, unlike the fixture's.
    runtime.emplace(WindowsRuntime::Seams{root, keys, std::nullopt});
    const auto error =
        error_of([&] { runtime->import_fit(fit_bytes(), [](auto&) { return true; }); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->key, "activity.storageFailed");
    // The refusal comes from the length rule, not from a system call, and happens after
    // ImportedActivities was made but before any per-import folder.
    EXPECT_EQ(error->operation, "");
    EXPECT_TRUE(fs::is_empty(root / "ImportedActivities"));
}

TEST_F(ProtectedStorage, ALinkInPlaceOfTheImportFolderIsRefused) {
    // The root exists, and ImportedActivities is a link to a real folder outside it.
    fs::create_directories(root);
    fs::create_directory(temp.path() / "target");
    fs::create_directory_symlink(temp.path() / "target", root / "ImportedActivities");
    const auto error =
        error_of([&] { runtime->import_fit(fit_bytes(), [](auto&) { return true; }); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->key, "activity.storageFailed");
    EXPECT_EQ(error->operation, "storage.pinDirectory");
    // Linux answers a no-follow folder open of a link with ENOTDIR (or ELOOP).
    EXPECT_TRUE(error->native_code == ENOTDIR || error->native_code == ELOOP) << error->native_code;
    // Nothing was written through the link.
    EXPECT_TRUE(fs::is_empty(temp.path() / "target"));
}

// The user's data folder as the environment names it: links on its way are the user's own
// (a linked home, a dotfile manager's linked ~/.local), links below it are not. The companion
// stores an import there and the plug-in accepts the answer naming it.
TEST(UsersDataFolder, ItsLinksAreFollowedAndNoneBelowIt) {
    struct Case {
        const char* name;
        const char* data_home;                        // $XDG_DATA_HOME, nullptr for none
        const char* home;                             // $HOME
        std::function<void(const fs::path&)> arrange; // in the temporary folder
        const char* lands_in;      // where the storage root really is; nullptr when refused
        std::uint32_t native_code; // of a refusal
    };
    // Creates a folder with the given permissions, private to the owner by default; the last case
    // widens them to all to provoke EPERM.
    const auto folder = [](const fs::path& path, fs::perms perms = fs::perms::owner_all) {
        fs::create_directories(path);
        fs::permissions(path, perms);
    };
    const Case cases[] = {
        {"a linked XDG_DATA_HOME", "data", "home",
         [&](const fs::path& t) {
             folder(t / "disk" / "data");
             fs::create_directory_symlink(t / "disk" / "data", t / "data");
         },
         "disk/data/Velotrace/ActivityImport", 0},
        {"a linked HOME", nullptr, "home",
         [&](const fs::path& t) {
             folder(t / "var" / "home");
             fs::create_directory_symlink(t / "var" / "home", t / "home");
         },
         "var/home/.local/share/Velotrace/ActivityImport", 0},
        {"a linked ~/.local", nullptr, "home",
         [&](const fs::path& t) {
             folder(t / "home");
             folder(t / "dotfiles" / "local" / "share");
             fs::create_directory_symlink(t / "dotfiles" / "local", t / "home" / ".local");
         },
         "dotfiles/local/share/Velotrace/ActivityImport", 0},
        {"a link planted in the program's own folder", "data", "home",
         [&](const fs::path& t) {
             folder(t / "data" / "Velotrace");
             folder(t / "planted");
             fs::create_directory_symlink(t / "planted",
                                          t / "data" / "Velotrace" / "ActivityImport");
         },
         nullptr, ENOTDIR},
        {"a data folder others may write", "data", "home",
         [&](const fs::path& t) { folder(t / "data", fs::perms::all); }, nullptr, EPERM},
    };
    for (const Case& c : cases) {
        vtc::test::TempDir temp;
        // The temporary folder is resolved first, so links on the way to it are not confused with
        // the ones a case plants.
        const fs::path t = fs::canonical(temp.path());
        // The links exist before the environment is set and the runtime is built, as they would
        // when the companion starts.
        c.arrange(t);
        vtc::test::ScopedEnv data_home("XDG_DATA_HOME",
                                       c.data_home ? (t / c.data_home).c_str() : nullptr);
        vtc::test::ScopedEnv home("HOME", (t / c.home).string());
        WindowsRuntime runtime; // from the environment, as the companion starts
        const Runtime record = runtime.runtime();
        // The plug-in's view of the same environment, read while the scoped variables are still
        // set.
        const auto place = vtc::internal::default_import_locations();
        if (c.lands_in == nullptr) {
            // Both a credential read and an import must fail at pinning the folder.
            for (const auto& error :
                 {error_of([&] { record.read_credential("coros"); }),
                  error_of([&] { runtime.import_fit(fit_bytes(), [](auto&) { return true; }); })}) {
                ASSERT_TRUE(error) << c.name;
                EXPECT_EQ(error->key, "activity.storageFailed") << c.name;
                EXPECT_EQ(error->operation, "storage.pinDirectory") << c.name;
                // A no-follow open of a link to a folder answers ENOTDIR or ELOOP.
                EXPECT_TRUE(error->native_code == c.native_code ||
                            (c.native_code == ENOTDIR && error->native_code == ELOOP))
                    << c.name << ": " << error->native_code;
            }
            // The plug-in refuses a file there too.
            const fs::path planted = fs::path(place.imported_folder) / "a" / "activity.fit";
            fs::create_directories(planted.parent_path());
            spill(planted, "fit");
            // Even a well-formed answer naming a file in the imported folder reads as empty,
            // meaning it is refused.
            const auto line = vtc::format_import_answer(planted.string());
            ASSERT_TRUE(line) << c.name;
            EXPECT_EQ(
                vtc::read_activity_import_answer(*line, place.data_folder, place.imported_folder),
                "")
                << c.name;
            continue;
        }
        // A sentinel, so the check below shows that the read ran and returned empty.
        std::string credential = "unread";
        fs::path stored;
        const auto error = error_of([&] {
            credential = record.read_credential("coros");
            stored = runtime.import_fit(fit_bytes(), [](auto&) { return true; });
        });
        // Reports the failure and moves on, so the remaining cases still run.
        if (error) {
            ADD_FAILURE() << c.name << ": " << error->operation << " " << error->native_code;
            continue;
        }
        EXPECT_EQ(credential, "") << c.name;
        const fs::path root = t / c.lands_in;
        EXPECT_EQ(mode_of(root), 0700u) << c.name;
        ASSERT_EQ(names_in(root / "ImportedActivities").size(), 1u) << c.name;
        // Built from the storage root's real location, so the answer check shows the plug-in
        // answers with the file where it really lies.
        const fs::path really =
            root / "ImportedActivities" / names_in(root / "ImportedActivities")[0] / "activity.fit";
        EXPECT_EQ(read_file(really), vtc::test::text(fit_bytes())) << c.name;
        const auto line = vtc::format_import_answer(stored.string());
        ASSERT_TRUE(line) << c.name;
        EXPECT_EQ(vtc::read_activity_import_answer(*line, place.data_folder, place.imported_folder),
                  really.string())
            << c.name;
    }
}

TEST(SecretServiceKeys, WithoutASessionBusNothingIsStored) {
    // The bus address set below names a socket path in this folder that is never created, and
    // DISPLAY is removed, so the lookups below find no secret service.
    vtc::test::TempDir temp;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (temp.path() / "no-bus").string()).c_str(),
             1);
    ::unsetenv("DISPLAY");
    // out starts with one byte so that its clearing on a failed lookup is visible.
    std::vector<std::uint8_t> out{1};
    EXPECT_EQ(vtc::platform::secret_service_lookup({"com.vantomel.Velotrace.Test", "x"}, out),
              vtc::platform::SecretLookup::unavailable);
    EXPECT_TRUE(out.empty());
    // Storing fails as well.
    EXPECT_FALSE(vtc::platform::secret_service_store({"com.vantomel.Velotrace.Test", "x"}, "x",
                                                     std::vector<std::uint8_t>{1}));
    WindowsRuntime runtime(
        WindowsRuntime::Seams{temp.path() / "ActivityImport", secret_service_key_provider(), {}});
    // With the secret-service key provider, the write fails for want of a key and leaves no sealed
    // file.
    EXPECT_FALSE(runtime.runtime().write_credential("coros", std::string(43, 'x')));
    EXPECT_FALSE(fs::exists(temp.path() / "ActivityImport" / "coros.sealed"));
}

TEST(ImportFolder, ImportsLandWhereThePlugInLooks) {
    vtc::test::TempDir temp;
    const std::string data = temp.path().string();
    // Answers XDG_DATA_HOME with the temporary folder and nothing for any other name.
    const auto lookup = [&](const char* name) -> const char* {
        return std::string_view(name) == "XDG_DATA_HOME" ? data.c_str() : nullptr;
    };
    const fs::path accepted = *vtc::platform::imported_activities_folder(lookup);
    // The runtime is rooted at the parent of the folder the platform names.
    WindowsRuntime runtime(WindowsRuntime::Seams{
        accepted.parent_path(), std::make_shared<vtc::test::MemoryKeys>(), std::nullopt});
    const fs::path stored = runtime.import_fit(fit_bytes(), [](auto&) { return true; });
    // Each import lands one folder below the accepted folder.
    EXPECT_EQ(stored.parent_path().parent_path(), accepted);
}

} // namespace
