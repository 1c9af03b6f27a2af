// FIT extraction: plain FIT bodies and ZIP archives built here, with the refusals that matter.

#include "activity_import/fit/extraction.h"
#include "tests/activity_import/scripted_runtime.h"
#include "tests/activity_import/zip_builder.h"

#include <gtest/gtest.h>

namespace {

using namespace vtc::activity;
using vtc::test::build_zip;
using vtc::test::fit_like;
using vtc::test::zip_file;
using vtc::test::ZipEntryPlan;

// Copies the characters of a test string into the Bytes the extractor takes, one byte per char.
Bytes bytes_of(const std::string& text) {
    return {text.begin(), text.end()};
}

// Folds both outcomes into one comparable string: "ok:" followed by the extracted bytes, or the
// error's key. Every refusal is also expected to carry status 0, because no HTTP answer is
// involved in extraction.
std::string outcome(const Bytes& body) {
    try {
        return "ok:" + vtc::test::text(extract_fit(body));
    } catch (const Error& error) {
        EXPECT_EQ(error.status, 0);
        return error.key;
    }
}

TEST(FitExtraction, PlainBodies) {
    // fit_like with an empty payload gives the smallest body these tests treat as FIT, 12 bytes,
    // and it comes back unchanged.
    const std::string twelve = fit_like("");
    EXPECT_EQ(twelve.size(), 12u);
    EXPECT_EQ(outcome(bytes_of(twelve)), "ok:" + twelve);
    // 11 bytes are no FIT header, so they must be an archive, which they are not.
    EXPECT_EQ(outcome(bytes_of(twelve.substr(0, 11))), "garmin.invalidFit");
    // A body that starts with the ZIP end-record signature but holds no real archive is refused,
    // and so is an empty body.
    EXPECT_EQ(outcome(bytes_of("PK\x05\x06 not really")), "garmin.invalidFit");
    EXPECT_EQ(outcome({}), "garmin.invalidFit");
    // One byte over kMaxFitBytes gives tooLarge rather than invalidFit, even though the bytes are
    // all zero and carry no signature.
    Bytes huge(kMaxFitBytes + 1, 0);
    EXPECT_EQ(outcome(huge), "garmin.tooLarge");
}

TEST(FitExtraction, Archives) {
    const std::string fit = fit_like("the one");
    // 300000 repeated bytes inflate in more than one chunk, so the case covers output that is
    // joined across chunks.
    const std::string big = fit_like(std::string(300000, 'r')); // several inflate chunks
    // POSIX file-type bits: 0120777 is a symbolic link. In the cases, 040755 is a directory,
    // 020644 a character device and DOS attribute 0x10 a directory. Flag bit 0x0001 marks an
    // encrypted entry, and 0x0041 sets the strong-encryption bit too. The 4096-byte name is
    // refused, while the 4095-byte name is accepted.
    const std::uint32_t link = 0120777;
    struct Case {
        const char* name;
        std::vector<ZipEntryPlan> entries;
        std::string expected;
    };
    const Case cases[] = {
        {"one FIT entry beside a text",
         {zip_file("activity_123.FIT", fit), zip_file("readme.txt", "hello")},
         "ok:" + fit},
        {"stored, not deflated", {zip_file("run.fit", fit).stored()}, "ok:" + fit},
        {"large entry", {zip_file("run.fit", big)}, "ok:" + big},
        {"directory entry first",
         {zip_file("data/", "").stored().with_mode(040755), zip_file("data/run.fit", fit)},
         "ok:" + fit},
        {"MS-DOS directory attribute",
         {zip_file("data", "").stored().with_mode(0).with_dos(0x10), zip_file("data/run.fit", fit)},
         "ok:" + fit},
        {"two FIT entries in any case",
         {zip_file("a.fit", fit), zip_file("b.Fit", fit)},
         "garmin.multipleFit"},
        {"dot before the last separator",
         {zip_file("notes/x.fit/readme", fit)},
         "garmin.fitUnavailable"},
        {"no entries at all", {}, "garmin.fitUnavailable"},
        {"a link anywhere",
         {zip_file("run.fit", fit), zip_file("other", "target").with_mode(link)},
         "garmin.invalidFit"},
        {"a device entry",
         {zip_file("run.fit", fit), zip_file("dev", "").with_mode(020644)},
         "garmin.invalidFit"},
        {"encrypted FIT entry", {zip_file("run.fit", fit).with_flags(0x0001)}, "garmin.invalidFit"},
        {"encrypted other entry",
         {zip_file("run.fit", fit), zip_file("x.txt", "x").with_flags(0x0041)},
         "garmin.invalidFit"},
        {"wrong CRC-32", {zip_file("run.fit", fit).with_crc(0x12345678u)}, "garmin.invalidFit"},
        {"stream longer than stated",
         {zip_file("run.fit", fit).with_size(static_cast<std::uint32_t>(fit.size() - 1))},
         "garmin.invalidFit"},
        {"stream shorter than stated",
         {zip_file("run.fit", fit).with_size(static_cast<std::uint32_t>(fit.size() + 1))},
         "garmin.invalidFit"},
        {"stated size above 64 MiB",
         {zip_file("run.fit", fit).with_size(static_cast<std::uint32_t>(kMaxFitBytes + 1))},
         "garmin.tooLarge"},
        {"FIT entry without the signature",
         {zip_file("run.fit", "not a fit file at all")},
         "garmin.invalidFit"},
        {"zero byte in a name", {zip_file(std::string("run\0.fit", 8), fit)}, "garmin.invalidFit"},
        {"name of 4096 bytes",
         {zip_file(std::string(4092, 'n') + ".fit", fit)},
         "garmin.invalidFit"},
        {"name of 4095 bytes", {zip_file(std::string(4091, 'n') + ".fit", fit)}, "ok:" + fit},
    };
    // Each plan is built into an archive and run through outcome. The case name labels any
    // mismatch.
    for (const Case& c : cases) {
        EXPECT_EQ(outcome(build_zip(c.entries)), c.expected) << c.name;
    }
}

TEST(FitExtraction, EntryCountIsCheckedBeforeAnyEntry) {
    // 256 entries with the FIT entry first are still accepted. This is the boundary that the
    // pushed 257th entry then crosses.
    std::vector<ZipEntryPlan> entries(256, zip_file("x.txt", "x"));
    entries.front() = zip_file("run.fit", fit_like());
    EXPECT_EQ(outcome(build_zip(entries)), "ok:" + fit_like());
    // The 257th entry refuses the archive even though an earlier one is encrypted.
    entries.front().flags = 0x0001;
    entries.push_back(zip_file("y.txt", "y"));
    EXPECT_EQ(outcome(build_zip(entries)), "garmin.tooLarge");
}

TEST(FitExtraction, DamagedArchives) {
    Bytes zip = build_zip({zip_file("run.fit", fit_like())});
    Bytes no_end = zip;
    // Dropping the last 22 bytes removes the end of central directory record, which is exactly 22
    // bytes when the archive has no comment.
    no_end.resize(zip.size() - 22);
    EXPECT_EQ(outcome(no_end), "garmin.invalidFit");
    Bytes short_directory = zip;
    // size−10 is offset 12 of the 22-byte end record, the low byte of its little-endian central
    // directory size field.
    short_directory[short_directory.size() - 10] = 0xFF; // central directory size past the end
    EXPECT_EQ(outcome(short_directory), "garmin.invalidFit");
    Bytes bad_local = zip;
    bad_local[0] = 'X'; // the local header's signature
    EXPECT_EQ(outcome(bad_local), "garmin.invalidFit");
    Bytes bad_method = zip;
    // Offset 8 of the local header is its compression method field.
    bad_method[8] = 12; // bzip2 in the local header; the directory says deflate
    // Scans for every central directory header signature PK\1\2 and sets the method field at
    // offset 10 of that header. Local and directory headers then agree, so the refusal must come
    // from the method itself rather than from a mismatch.
    for (std::size_t i = 0; i + 4 < bad_method.size(); ++i) {
        if (bad_method[i] == 0x50 && bad_method[i + 1] == 0x4b && bad_method[i + 2] == 1 &&
            bad_method[i + 3] == 2) {
            bad_method[i + 10] = 12; // and now the directory says so too
        }
    }
    EXPECT_EQ(outcome(bad_method), "garmin.invalidFit");
}

} // namespace
