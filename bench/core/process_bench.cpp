// Loading the 24-hour run as a whole process, side by side with gpsbabel's FIT reader on the
// same file: each iteration runs both, in turns, so that the machine's load hits both alike.
// The counters give the ratios of the fastest runs and of the medians, and of the peak memory.
// Without gpsbabel on the PATH the benchmark is skipped (it is only a yardstick: apt-get
// install gpsbabel).
#include "bench/core/day_long_run.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Run {
    double seconds = 0;
    double peak_mb = 0;
    bool ok = false;
};

// Runs a program to its end with its output thrown away.
Run run(const std::vector<std::string>& command) {
    std::vector<char*> argv;
    for (const std::string& part : command) {
        argv.push_back(const_cast<char*>(part.c_str()));
    }
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    Run r;
    if (child < 0) {
        return r;
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child) {
        return r;
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0; // kilobytes on Linux
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

bool on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string rest = path != nullptr ? path : "";
    while (!rest.empty()) {
        const size_t colon = rest.find(':');
        const std::string dir = rest.substr(0, colon);
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) {
            return true;
        }
        rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
    }
    return false;
}

// The day-long run written once per process, removed at exit.
const std::string& day_file() {
    static const std::string path = [] {
        const std::filesystem::path p = std::filesystem::temp_directory_path() /
                                        ("vtc_day_long_run_" + std::to_string(getpid()) + ".fit");
        const std::vector<uint8_t> bytes = vtc::bench::day_long_run();
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        std::atexit([] { std::filesystem::remove(day_file()); });
        return p.string();
    }();
    return path;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// Arg 0: the core linked into a small program; arg 1: the plug-in opened as a host opens it.
void day_run_load_against_gpsbabel(benchmark::State& state) {
    if (!on_path("gpsbabel")) {
        state.SkipWithError("gpsbabel is not installed");
        return;
    }
    const std::string& file = day_file();
    std::vector<std::string> ours{VTC_CORE_LOAD_PROCESS, file};
    if (state.range(0) == 1) {
        ours.push_back(VTC_PLUGIN_BINARY);
    }
    const std::vector<std::string> theirs{"gpsbabel", "-i", "garmin_fit", "-f", file};
    std::vector<double> our_times;
    std::vector<double> their_times;
    double our_peak = 0;
    double their_peak = 0;
    bool ours_first = true;
    for (auto _ : state) {
        Run a;
        Run b;
        if (ours_first) {
            a = run(ours);
            b = run(theirs);
        } else {
            b = run(theirs);
            a = run(ours);
        }
        ours_first = !ours_first;
        if (!a.ok || !b.ok) {
            state.SkipWithError(a.ok ? "gpsbabel failed" : "the load failed");
            return;
        }
        state.SetIterationTime(a.seconds);
        our_times.push_back(a.seconds);
        their_times.push_back(b.seconds);
        our_peak = std::max(our_peak, a.peak_mb);
        their_peak = std::max(their_peak, b.peak_mb);
    }
    const double our_min = *std::min_element(our_times.begin(), our_times.end());
    const double their_min = *std::min_element(their_times.begin(), their_times.end());
    state.counters["ours_ms"] = our_min * 1e3;
    state.counters["gpsbabel_ms"] = their_min * 1e3;
    state.counters["ratio_fastest"] = our_min / their_min;
    state.counters["ratio_median"] = median(our_times) / median(their_times);
    state.counters["ours_peak_MB"] = our_peak;
    state.counters["gpsbabel_peak_MB"] = their_peak;
    state.counters["peak_ratio"] = our_peak / their_peak;
}
BENCHMARK(day_run_load_against_gpsbabel)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("plugin")
    ->Iterations(21)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
