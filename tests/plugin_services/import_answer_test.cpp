// The answer line as the plug-in reads it: what it accepts of the line, down to the file system
// checks. The line's own format is tested with it (tests/model).

#include "plugin_services/import_answer.h"

#include "plugin_services/verified_paths.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <unistd.h>

namespace vtc {
namespace {

namespace fs = std::filesystem;

// Going by the table, a plain absolute path starts with "/", has no empty, "." or ".." component
// and no trailing slash, and contains no backslash, no byte below 0x20 and no 0x7F. It must also
// be valid UTF-8, so a cut-off "\xC3" fails while a full "\xC3\xA9" passes. Spaces and characters
// such as ":*?<>|" are allowed. The length limit sits between 4095 bytes, which is accepted ("/"
// plus 4094), and 4096 bytes, which is refused.
TEST(ImportAnswerPaths, PlainAbsoluteForm) {
    const std::pair<std::string, bool> cases[] = {
        {"/a", true},
        {"/a/b c/d.fit", true},
        {"/a/b:c*?<>|/d", true},
        {"/a/caf\xC3\xA9", true},
        {"/", false},
        {"", false},
        {"a/b", false},
        {"/a/", false},
        {"//a", false},
        {"/a//b", false},
        {"/a/./b", false},
        {"/a/../b", false},
        {"/a/..", false},
        {"/a/b\\c", false},
        {"/a/b\x1F", false},
        {"/a/b\x7F", false},
        {"/a/b\xC3", false},
        {"/" + std::string(4094, 'a'), true},
        {"/" + std::string(4095, 'a'), false},
    };
    // The message shows only the first 40 bytes so that a failure on one of the 4 KiB paths stays
    // readable.
    for (const auto& [path, plain] : cases) {
        EXPECT_EQ(is_plain_absolute_path(path), plain) << path.substr(0, 40);
    }
    // Containment is by whole components and is case-sensitive. "/a/bc/d" shares the text "/a/b"
    // but not a component boundary. The folder itself, and the folder with a trailing slash, do
    // not count as inside it.
    EXPECT_TRUE(is_inside_folder("/a/b/c", "/a/b"));
    EXPECT_FALSE(is_inside_folder("/a/bc/d", "/a/b"));
    EXPECT_FALSE(is_inside_folder("/a/b/", "/a/b"));
    EXPECT_FALSE(is_inside_folder("/a/b", "/a/b"));
    EXPECT_FALSE(is_inside_folder("/A/b/c", "/a/b"));
    // Only a final ".fit" in any letter case matches. A later suffix ("/a.fit.txt"), a short one
    // (".fi") or a missing dot ("/afit", "fit") does not.
    for (const auto& [name, fit] :
         std::initializer_list<std::pair<const char*, bool>>{{"/a.fit", true},
                                                             {"/a.FIT", true},
                                                             {"/a.Fit", true},
                                                             {"/a.fit.txt", false},
                                                             {"/a.fi", false},
                                                             {"/afit", false},
                                                             {"/a", false},
                                                             {"fit", false}}) {
        EXPECT_EQ(has_fit_extension(name), fit) << name;
    }
}

// Truncates any existing file, and writes in binary so the bytes land unchanged.
void write_file(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Sets the length with ftruncate and writes no data, so the 64 MiB cases cost nothing on disk. The
// file is created with mode 0600, and O_TRUNC resets an existing file.
void sized_file(const fs::path& path, off_t size) {
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0); // sparse: no 64 MiB on disk
    ::close(fd);
}

// Builds the line in the companion's shape: version 1, then the path, then a newline. The path is
// pasted in without JSON escaping, so this works only for paths without quotes or backslashes; the
// last test uses the real formatter for those.
std::string answer(const fs::path& path) {
    return "{\"version\":1,\"path\":\"" + path.string() + "\"}\n";
}

// Each test gets a fresh temporary root with the program's folder chain below it and a 1 MiB FIT
// file in its subfolder "a".
class ImportAnswerRead : public ::testing::Test {
protected:
    ImportAnswerRead() {
        fs::create_directories(folder_ / "a");
        write_file(fit_, std::string(1 << 20, 'f'));
    }

    // The temporary root serves as the user's data folder. The result is the accepted path, or an
    // empty string on any rejection.
    std::string read(const std::string& output) const {
        return read_activity_import_answer(output, root_.path().string(), folder_.string());
    }

    test::TempDir root_;
    fs::path folder_ = root_.path() / "Velotrace" / "ActivityImport" / "ImportedActivities";
    fs::path fit_ = folder_ / "a" / "activity.fit";
};

// Accepted: exactly one JSON object with the two members version (the integer literal 1) and path
// (a string), in either order. JSON white space, including a trailing CR LF, may surround it, up
// to 8192 bytes in all.
TEST_F(ImportAnswerRead, TheAnswersText) {
    const std::string p = fit_.string();
    const std::string q = "\"" + p + "\"";
    std::string padded = "{\"version\":1,\"path\":" + q + "}";
    // Trailing spaces fill the line to exactly 8192 bytes, so the next case, one space longer,
    // lands just over the limit.
    padded.resize(8192, ' ');
    struct Case {
        const char* name;
        std::string output;
        bool accepted;
    };
    const Case cases[] = {
        {"as written", answer(fit_), true},
        {"path first", "{\"path\":" + q + ",\"version\":1}", true},
        {"CR LF after it", "{\"version\":1,\"path\":" + q + "}\r\n", true},
        {"JSON white space", " {\n\t\"version\" : 1 ,\r\"path\" : " + q + " } ", true},
        {"8192 bytes", padded, true},
        {"8193 bytes", padded + " ", false},
        {"a third member", "{\"version\":1,\"path\":" + q + ",\"x\":0}", false},
        {"a repeated key", "{\"version\":1,\"version\":1,\"path\":" + q + "}", false},
        {"version 1.0", "{\"version\":1.0,\"path\":" + q + "}", false},
        {"version 1e0", "{\"version\":1e0,\"path\":" + q + "}", false},
        {"version \"1\"", "{\"version\":\"1\",\"path\":" + q + "}", false},
        {"version 2", "{\"version\":2,\"path\":" + q + "}", false},
        {"version -1", "{\"version\":-1,\"path\":" + q + "}", false},
        {"version true", "{\"version\":true,\"path\":" + q + "}", false},
        {"no version", "{\"v\":1,\"path\":" + q + "}", false},
        {"a path that is no string", "{\"version\":1,\"path\":[" + q + "]}", false},
        {"no path", "{\"version\":1,\"file\":" + q + "}", false},
        {"text after the object", "{\"version\":1,\"path\":" + q + "}x", false},
        {"two objects", answer(fit_) + answer(fit_), false},
        {"a comment", "{\"version\":1,/*c*/\"path\":" + q + "}", false},
        {"an array", "[1," + q + "]", false},
        {"not JSON", "version=1 path=" + p, false},
        {"nothing", "", false},
        {"a NUL escape in the path",
         "{\"version\":1,\"path\":\"" + p.substr(0, p.size() - 4) + "\\u0000.fit\"}", false},
        {"a lone surrogate",
         "{\"version\":1,\"path\":\"" + p.substr(0, p.size() - 4) + "\\ud800.fit\"}", false},
    };
    // An accepted answer yields the path exactly as written; any refusal yields an empty string.
    for (const Case& c : cases) {
        EXPECT_EQ(read(c.output), c.accepted ? p : "") << c.name;
    }
}

// Past the text, the named file must be a regular file of at most 64 MiB (67108864 bytes) with a
// .fit extension. It must lie inside the import folder and be reached without links or "..", and
// it must have a single hard link.
TEST_F(ImportAnswerRead, TheFileAndItsPath) {
    const fs::path outside = root_.path() / "Velotrace" / "ActivityImport" / "Elsewhere";
    const fs::path prefix_twin = folder_.string() + "X";
    fs::create_directories(outside);
    fs::create_directories(prefix_twin);
    struct Case {
        const char* name;
        fs::path path;                                // named in the answer
        std::function<void(const fs::path&)> arrange; // makes what it names
        bool accepted;
    };
    // Produces an arrange step that creates a sparse regular file of the given size at the named
    // path.
    auto regular = [](off_t size) { return [size](const fs::path& p) { sized_file(p, size); }; };
    const Case cases[] = {
        {"64 MiB", folder_ / "a" / "exact.fit", regular(67108864), true},
        {"64 MiB and one byte", folder_ / "a" / "over.fit", regular(67108865), false},
        {"upper-case .FIT", folder_ / "a" / "upper.FIT", regular(10), true},
        {"directly in the folder", folder_ / "top.fit", regular(10), true},
        {".fit.txt", folder_ / "a" / "x.fit.txt", regular(10), false},
        {".fi", folder_ / "a" / "x.fi", regular(10), false},
        {"no extension", folder_ / "a" / "x", regular(10), false},
        {"outside the folder", outside / "x.fit", regular(10), false},
        {"a folder whose name starts like it", prefix_twin / "x.fit", regular(10), false},
        {"the folder itself", folder_, nullptr, false},
        {"missing", folder_ / "a" / "missing.fit", nullptr, false},
        {"a folder named .fit", folder_ / "a" / "dir.fit",
         [](const fs::path& p) { fs::create_directory(p); }, false},
        {"a symbolic link to a FIT file", folder_ / "a" / "link.fit",
         [this](const fs::path& p) { fs::create_symlink(fit_, p); }, false},
        {"a second hard link", folder_ / "a" / "linked.fit",
         [this](const fs::path& p) {
             sized_file(p, 10);
             // The second name lies outside the import folder, but the link count of 2 alone is
             // enough for the file to be refused.
             fs::create_hard_link(p, root_.path() / "other-link");
         },
         false},
        {"through a linked folder", folder_ / "via" / "activity.fit",
         [this](const fs::path&) { fs::create_directory_symlink(folder_ / "a", folder_ / "via"); },
         false},
        {"with ..", folder_ / "a" / ".." / "a" / "activity.fit", nullptr, false},
        {"a FIFO", folder_ / "a" / "pipe.fit",
         [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, false},
    };
    // Each case builds what it names before the read. Cases without an arrange step name something
    // that already exists or nothing at all.
    for (const Case& c : cases) {
        if (c.arrange) {
            c.arrange(c.path);
        }
        EXPECT_EQ(read(answer(c.path)), c.accepted ? c.path.string() : "") << c.name;
    }
}

// Links are tolerated in the data folder's own path. Once the data folder is reached, every
// component down to the file must be a real directory. When accepted, the result is spelled as
// fit_ is, under the real temporary root, even when the answer went through "data-link".
TEST_F(ImportAnswerRead, LinksAreFollowedOnlyUpToTheUsersDataFolder) {
    const fs::path link = root_.path() / "link";
    fs::create_directory_symlink(root_.path() / "Velotrace", link);
    const fs::path linked_folder = link / "ActivityImport" / "ImportedActivities";
    const fs::path data_link = root_.path() / "data-link"; // the data folder again
    fs::create_directory_symlink(root_.path(), data_link);
    const fs::path below_data_link =
        data_link / "Velotrace" / "ActivityImport" / "ImportedActivities";
    struct Case {
        const char* name;
        fs::path data_folder;
        fs::path folder;
        bool accepted; // with the file's own path as the answer
    };
    const Case cases[] = {
        {"the data folder as it is", root_.path(), folder_, true},
        {"a linked data folder", data_link, below_data_link, true},
        {"a link in the program's folders", root_.path(), linked_folder, false},
        {"a link below a linked data folder", data_link,
         data_link / "link" / "ActivityImport" / "ImportedActivities", false},
        {"no link at all from /", "/", folder_, true},
        {"a link on the way from /", "/", below_data_link, false},
        {"a folder outside the data folder", folder_ / "a", folder_, false},
    };
    for (const Case& c : cases) {
        // The answer always names the file as seen through the case's folder, so the same file on
        // disk is reached by every route.
        const fs::path named = c.folder / "a" / "activity.fit";
        EXPECT_EQ(
            read_activity_import_answer(answer(named), c.data_folder.string(), c.folder.string()),
            c.accepted ? fit_.string() : "")
            << c.name;
    }
    // Going by these two checks, the chain is empty when any component is a link, and otherwise
    // holds one entry per directory from "/" down.
    EXPECT_TRUE(open_directory_chain(linked_folder.string()).empty());
    // "/", the folders of the temporary root, then the three below it.
    const auto root_depth = std::distance(root_.path().begin(), root_.path().end());
    EXPECT_EQ(open_directory_chain(folder_.string()).size(),
              static_cast<std::size_t>(root_depth) + 3u);
}

// The companion's formatter escapes the quotes, and the é passes as raw UTF-8. Reading the line
// back must return the same path, which the unescaped answer helper could not produce.
TEST_F(ImportAnswerRead, WhatTheCompanionWritesIsAccepted) {
    const fs::path quoted = folder_ / "a" / "say \"hi\" caf\xC3\xA9.fit";
    write_file(quoted, "fit");
    const auto line = format_import_answer(quoted.string());
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(read(*line), quoted.string());
}

} // namespace
} // namespace vtc
