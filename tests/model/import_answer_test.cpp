// The import answer: the line the companion writes, its one writer, and the reading of its text.

#include "model/import_answer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace vtc {
namespace {

TEST(ImportAnswerFormat, Lines) {
    struct Case {
        std::string path;
        std::optional<std::string> line;
    };
    const std::string long_name(8192 - 24 - 1, 'a'); // the line is then exactly 8192 bytes
    const Case cases[] = {
        {"/d/a.fit", "{\"version\":1,\"path\":\"/d/a.fit\"}\n"},
        {"/d/say \"hi\"\\.fit", "{\"version\":1,\"path\":\"/d/say \\\"hi\\\"\\\\.fit\"}\n"},
        {"/d/caf\xC3\xA9\x7F.fit", "{\"version\":1,\"path\":\"/d/caf\xC3\xA9\x7F.fit\"}\n"},
        {"/d/tab\t.fit", std::nullopt},
        {"/d/nl\n.fit", std::nullopt},
        {std::string("/d/nul\0.fit", 11), std::nullopt},
        {"/d/bad\xC3.fit", std::nullopt},
        {"/" + long_name, "{\"version\":1,\"path\":\"/" + long_name + "\"}\n"},
        {"/" + long_name + "b", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_import_answer(c.path), c.line) << c.path.substr(0, 40);
    }
}

TEST(ImportAnswerLine, OneWriteOfTheWholeLineOrAFailure) {
    std::signal(SIGPIPE, SIG_IGN);
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    EXPECT_EQ(write_import_answer(ends[1], "/x/a\"b\\c.fit"), AnswerWrite::written);
    char buffer[256] = {};
    const ssize_t got = ::read(ends[0], buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(got)),
              "{\"version\":1,\"path\":\"/x/a\\\"b\\\\c.fit\"}\n");
    // A control character: nothing is written.
    EXPECT_EQ(write_import_answer(ends[1], "/x/a\tb.fit"), AnswerWrite::refused);
    // A pipe with room for part of a long line takes only that part.
    ASSERT_EQ(::fcntl(ends[1], F_SETPIPE_SZ, 4096), 4096);
    ASSERT_EQ(::fcntl(ends[1], F_SETFL, O_NONBLOCK), 0);
    EXPECT_EQ(write_import_answer(ends[1], "/" + std::string(6000, 'p') + ".fit"),
              AnswerWrite::failed);
    // The plug-in has gone: the write fails instead of ending the process.
    ::close(ends[0]);
    EXPECT_EQ(write_import_answer(ends[1], "/x/a.fit"), AnswerWrite::failed);
    ::close(ends[1]);
    EXPECT_EQ(write_import_answer(ends[1], "/x/a.fit"), AnswerWrite::failed); // a closed descriptor
    std::signal(SIGPIPE, SIG_DFL);
}

TEST(ImportAnswerLine, WhatIsWrittenReadsBack) {
    for (const std::string path : {"/d/a.fit", "/d/say \"hi\"\\.fit", "/d/caf\xC3\xA9.fit"}) {
        const std::optional<std::string> line = format_import_answer(path);
        ASSERT_TRUE(line.has_value()) << path;
        EXPECT_EQ(parse_import_answer(*line), path);
    }
    EXPECT_EQ(parse_import_answer("{\"path\":\"/d/a.fit\",\"version\":1}"), "/d/a.fit");
    for (const char* refused : {"{\"version\":2,\"path\":\"/d/a.fit\"}",
                                "{\"version\":1,\"path\":\"/d/a.fit\",\"path\":\"/e.fit\"}",
                                "{\"version\":1,\"path\":{\"a\":{\"b\":[\"/d/a.fit\"]}}}",
                                "{\"version\":1,\"path\":\"/d/a.fit\"", ""}) {
        EXPECT_EQ(parse_import_answer(refused), std::nullopt) << refused;
    }
}

} // namespace
} // namespace vtc
