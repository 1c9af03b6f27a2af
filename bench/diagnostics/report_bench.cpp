// What a render thread pays for filing a report or a breadcrumb.

#include "diagnostics/diagnostics.h"

#include "tests/support/temp_dir.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

// Points APPDATA at a temporary folder before diagnostics_start. dir is destroyed only after the
// destructor body, so the folder outlives diagnostics_stop.
struct Running {
    vtc::test::TempDir dir;
    Running() {
        ::setenv("APPDATA", dir.path().c_str(), 1);
        vtc::diagnostics_start(0, 0, 0);
    }
    ~Running() { vtc::diagnostics_stop(); }
};

void report(benchmark::State& state) {
    Running running;
    // Arg(0) files reports with the stack, and Arg(1) files them without it.
    const bool skip_stack = state.range(0) != 0;
    for (auto _ : state) {
        vtc::DiagnosticReport r;
        r.core_code = 1;
        vtc::diagnostics_report(r, skip_stack);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(report)->ArgName("skip_stack")->Arg(0)->Arg(1);

void breadcrumb(benchmark::State& state) {
    Running running;
    for (auto _ : state) {
        // Only the breadcrumb call is timed, repeated with the same operation.
        vtc::diagnostics_add_breadcrumb(vtc::DiagnosticOperation::render);
    }
}
BENCHMARK(breadcrumb);

} // namespace
