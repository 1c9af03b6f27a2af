// The velotrace-host command line, end to end on the test effect bundle.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tools/host_command.h"

namespace {

int run(const std::string& args, const std::filesystem::path& log) {
    const std::string command =
        std::string(VTC_HOST_EXE) + " " + args + " >" + log.string() + " 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string read(const std::filesystem::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(VelotraceHostCli, ListsDescribesAndRenders) {
    vtc::test::TempDir dir;
    const auto log = dir.path() / "log.txt";
    const std::string bundle = VTC_TEST_BUNDLE_DIR;

    ASSERT_EQ(run("list " + bundle, log), 0);
    EXPECT_NE(read(log).find("org.velotrace.test.Everything 1.2"), std::string::npos);

    ASSERT_EQ(run("describe " + bundle, log), 0);
    EXPECT_NE(read(log).find("count OfxParamTypeInteger \"Count\" = 3"), std::string::npos);

    const auto params = dir.path() / "params.txt";
    std::ofstream(params) << "# test values\nblue = 1\ncount@0 = 2\n";
    const auto out = dir.path() / "frame.png";
    ASSERT_EQ(run("render " + bundle + " --output " + out.string() +
                      " --size 64x32 --depth byte --negative-row-bytes --time 0 --time 4" +
                      " --set text=x --params " + params.string() + " --threads 3",
                  log),
              0)
        << read(log);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "frame_0.png"));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "frame_4.png"));

    const auto project = dir.path() / "project.txt";
    std::ofstream(project) << "count = 5\nunknown = 1\n";
    EXPECT_EQ(
        run("render " + bundle + " --output " + out.string() + " --project " + project.string(),
            log),
        0)
        << read(log);
    std::ofstream(project) << "count = five\n";
    EXPECT_EQ(
        run("render " + bundle + " --output " + out.string() + " --project " + project.string(),
            log),
        1);

    EXPECT_EQ(run("render " + bundle + " --output " + out.string() + " --set nothing=1", log), 1);
    EXPECT_NE(read(log).find("no parameter nothing"), std::string::npos);
    EXPECT_EQ(run("render " + bundle + " --output " + out.string() + " --set count=many", log), 1);
    EXPECT_EQ(run("render " + bundle + " --size big", log), 2);
    EXPECT_EQ(run("list /nonexistent.ofx", log), 1);
}

// The wait is bounded at an hour: a longer one is a bad command line, refused with the usage
// before any bundle is opened; values within the bound go on to the (here missing) bundle.
TEST(VelotraceHostCli, AWaitTimeoutOutsideItsBoundIsABadCommandLine) {
    struct Case {
        const char* seconds;
        int status;
    };
    const Case cases[] = {{"0", 1},    {"3600", 1}, {"3600.001", 2},
                          {"3601", 2}, {"1e9", 2},  {"-0.5", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        std::ostringstream out;
        std::ostringstream err;
        const std::vector<std::string> args{
            "render",     "/nonexistent.ofx.bundle", "--output",       "/nonexistent/frame.png",
            "--wait-for", "data.embedded_weather",   "--wait-timeout", c.seconds};
        EXPECT_EQ(vtc::devhost::run_host_command(args, out, err), c.status);
        const bool refused =
            err.str().starts_with("velotrace-host: wait timeout must be 0 to 3600 seconds\nusage:");
        EXPECT_EQ(refused, c.status == 2) << err.str();
    }
}

} // namespace
