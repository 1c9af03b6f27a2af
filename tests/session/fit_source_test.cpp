/*
 * Exercises the FIT source file helpers. probe_fit_source reports an identity string for a path,
 * and read_fit_source returns the bytes together with the same identity. fit_source_unchanged
 * compares an open descriptor and a recorded FileInfo against the path. collect_fit copies a
 * source to a new destination. Results are empty strings on success or one of the kFitSource
 * messages, and each test works inside a fresh temporary folder from the fixture.
 */
#include "session/fit_source.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace vtc {
namespace {

namespace fs = std::filesystem;
using vtc::test::read_file;

void write_file(const fs::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// Lists the entries of folder whose names start with ".vtc-fit-"; collect_fit must leave none of
// them behind, whether it succeeds or fails.
std::vector<fs::path> temp_files(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().rfind(".vtc-fit-", 0) == 0) {
            found.push_back(entry.path());
        }
    }
    return found;
}

class FitSourceTest : public ::testing::Test {
protected:
    test::TempDir dir;
    fs::path file(const std::string& name) const { return dir.path() / name; }
};

TEST_F(FitSourceTest, RefusesWhatIsNotAReadableRegularFile) {
    const fs::path fifo = file("pipe.fit");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // An empty path, a path with an embedded NUL byte, a directory, a missing file and a FIFO are
    // all refused the same way.
    const std::string cases[] = {"", std::string("a\0b", 3), dir.path().string(),
                                 file("missing.fit").string(), fifo.string()};
    for (const auto& path : cases) {
        std::string identity = "stale";
        // Pre-sized, and identity pre-filled, so the checks prove that both outputs are reset on
        // refusal.
        std::vector<std::uint8_t> bytes(3);
        EXPECT_EQ(probe_fit_source(path, identity), kFitSourceUnavailable) << path;
        EXPECT_TRUE(identity.empty());
        EXPECT_EQ(read_fit_source(path, bytes, identity), kFitSourceUnavailable) << path;
        EXPECT_TRUE(bytes.empty());
    }
}

TEST_F(FitSourceTest, SizeLimitIsInclusive) {
    const fs::path at_limit = file("limit.fit");
    const fs::path above = file("above.fit");
    write_file(at_limit, "");
    write_file(above, "");
    // resize_file sets exact sizes without writing data, which puts one file on the limit and one
    // a byte above it.
    fs::resize_file(at_limit, kMaxFitSourceSize);
    fs::resize_file(above, kMaxFitSourceSize + 1);

    std::string identity;
    std::vector<std::uint8_t> bytes;
    EXPECT_EQ(probe_fit_source(above.string(), identity), kFitSourceTooLarge);
    EXPECT_EQ(read_fit_source(above.string(), bytes, identity), kFitSourceTooLarge);
    // A file exactly at the limit is read in full.
    EXPECT_EQ(read_fit_source(at_limit.string(), bytes, identity), "");
    EXPECT_EQ(bytes.size(), kMaxFitSourceSize);
}

TEST_F(FitSourceTest, ReadsBytesWithTheIdentityOfTheProbe) {
    const fs::path path = file("ride.fit");
    write_file(path, "fit bytes");
    std::string probed;
    ASSERT_EQ(probe_fit_source(path.string(), probed), "");
    std::string again;
    ASSERT_EQ(probe_fit_source(path.string(), again), "");
    // Two probes of an unchanged file give the same identity.
    EXPECT_EQ(probed, again);

    const std::string canonical = fs::canonical(path).string();
    // The identity starts with the canonical path's length, a colon, the path and a colon, so
    // colons inside the path cannot be confused with separators; the count below shows six more
    // colons separating the fields after it.
    EXPECT_EQ(probed.rfind(std::to_string(canonical.size()) + ":" + canonical + ":", 0), 0u);
    EXPECT_EQ(std::count(probed.begin(), probed.end(), ':') -
                  std::count(canonical.begin(), canonical.end(), ':'),
              8);

    std::vector<std::uint8_t> bytes;
    std::string identity;
    ASSERT_EQ(read_fit_source(path.string(), bytes, identity), "");
    // read_fit_source reports the same identity as probe_fit_source for an unchanged file.
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "fit bytes");
    EXPECT_EQ(identity, probed);

    const fs::path empty = file("empty.fit");
    write_file(empty, "");
    // An empty file is readable and still has a non-empty identity.
    EXPECT_EQ(read_fit_source(empty.string(), bytes, identity), "");
    EXPECT_TRUE(bytes.empty());
    EXPECT_FALSE(identity.empty());
}

TEST_F(FitSourceTest, IdentityFollowsTheFileNotTheName) {
    const fs::path path = file("ride.fit");
    write_file(path, "one");
    std::string first;
    ASSERT_EQ(probe_fit_source(path.string(), first), "");

    // Rewriting the same file with a new size changes the identity.
    write_file(path, "one more");
    std::string rewritten;
    ASSERT_EQ(probe_fit_source(path.string(), rewritten), "");
    EXPECT_NE(rewritten, first);

    const fs::path other = file("other.fit");
    write_file(other, "one more");
    // Replacing the name with another file that has the same content still changes the identity.
    fs::rename(other, path);
    std::string replaced;
    ASSERT_EQ(probe_fit_source(path.string(), replaced), "");
    EXPECT_NE(replaced, rewritten);

    const fs::path moved = file("moved.fit");
    // Renaming the file changes the identity as well, since the path is part of it.
    fs::rename(path, moved);
    std::string renamed;
    ASSERT_EQ(probe_fit_source(moved.string(), renamed), "");
    EXPECT_NE(renamed, replaced);
}

TEST_F(FitSourceTest, UnchangedCheckNoticesGrowthAndReplacement) {
    const fs::path path = file("ride.fit");
    write_file(path, "data");
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    platform::FileInfo record;
    ASSERT_TRUE(platform::file_info(fd, record));
    // A FileInfo taken from the open descriptor matches at first.
    EXPECT_TRUE(fit_source_unchanged(fd, path, record));

    // Appending through the path changes the file under the descriptor, so the old record stops
    // matching until it is refreshed from fd.
    std::ofstream(path, std::ios::binary | std::ios::app) << "more";
    EXPECT_FALSE(fit_source_unchanged(fd, path, record));
    ASSERT_TRUE(platform::file_info(fd, record));
    EXPECT_TRUE(fit_source_unchanged(fd, path, record));

    write_file(file("new.fit"), "dataxxxx");
    // The name now points to a different file while fd still refers to the old one, so the check
    // fails.
    fs::rename(file("new.fit"), path);
    EXPECT_FALSE(fit_source_unchanged(fd, path, record));
    ::close(fd);
}

TEST_F(FitSourceTest, CollectCopiesToANewDestinationOnly) {
    const fs::path source = file("source.fit");
    // 200000 bytes where i * 31, with 31 odd, runs through every byte value including zero, so the
    // copy must keep all of them to the end.
    std::string content(200000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) {
        content[i] = static_cast<char>(i * 31);
    }
    write_file(source, content);

    const fs::path copy = file("copy.fit");
    EXPECT_EQ(collect_fit(source.string(), copy.string()), "");
    EXPECT_EQ(read_file(copy), content);
    EXPECT_TRUE(temp_files(dir.path()).empty());

    const fs::path existing = file("existing.fit");
    write_file(existing, "keep");
    const fs::path folder = file("folder");
    fs::create_directory(folder);
    const fs::path link = file("link.fit");
    fs::create_symlink(file("nowhere.fit"), link);
    // An existing file, a directory and a dangling symlink are all refused as existing; the checks
    // below show the symlink was not followed.
    for (const auto& target : {existing, folder, link}) {
        EXPECT_EQ(collect_fit(source.string(), target.string()), kFitSourceExists) << target;
    }
    EXPECT_EQ(read_file(existing), "keep");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_FALSE(fs::exists(file("nowhere.fit")));

    // A destination in a missing folder and an empty destination cannot be collected, and a
    // missing source is reported as unavailable.
    EXPECT_EQ(collect_fit(source.string(), (file("absent") / "copy.fit").string()),
              kFitSourceNotCollected);
    EXPECT_EQ(collect_fit(source.string(), ""), kFitSourceNotCollected);
    EXPECT_EQ(collect_fit(file("missing.fit").string(), file("x.fit").string()),
              kFitSourceUnavailable);
    EXPECT_TRUE(temp_files(dir.path()).empty());
}

TEST_F(FitSourceTest, CollectToABareNameUsesTheCurrentFolder) {
    const fs::path source = file("source.fit");
    write_file(source, "abc");
    const fs::path previous = fs::current_path();
    // collect_fit gets a bare name relative to the current folder, which is restored right after
    // the call so later tests are unaffected.
    fs::current_path(dir.path());
    const auto message = collect_fit(source.string(), "bare.fit");
    fs::current_path(previous);
    EXPECT_EQ(message, "");
    EXPECT_EQ(read_file(file("bare.fit")), "abc");
}

} // namespace
} // namespace vtc
