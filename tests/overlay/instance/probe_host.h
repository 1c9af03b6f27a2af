/*
 * A gtest fixture that loads the probe bundle into one development host per test suite and hands
 * tests the overlay plug-in, a factory for its instances and the reports the bundle has recorded.
 * SetUpTestSuite points APPDATA at a fresh temporary folder before the host and binary are built,
 * then finds the bundle's report-draining function by symbol. SetUp drains any leftover reports,
 * so a test's first reports() call returns only what that test filed. The host, binary and folder
 * are shared static state for every test in the suite. They are deleted in reverse order of
 * creation.
 */
#pragma once

// The probe bundle (the shipped effects plus a record of their diagnostics reports) loaded by
// the development host once per test program, with per-user files from a folder of its own.

#include <dlfcn.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "diagnostics/diagnostics.h"
#include "tests/support/temp_dir.h"
#include "tools/dev_host.h"

namespace vtc::test {

class ProbeHost : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        settings_ = new TempDir();
        ::setenv("APPDATA", settings_->path().c_str(), 1);
        ::unsetenv("VTC_RESOLVE_LANGUAGE");
        host_ = new devhost::Host();
        binary_ = new devhost::Binary(*host_, VTC_PROBE_BUNDLE);
        // RTLD_NOLOAD only returns a handle if the library is already loaded, so this finds the
        // copy the Binary loaded rather than loading a second one. The dlclose only drops the
        // extra reference, so take_ stays usable while binary_ lives.
        void* library = ::dlopen(devhost::Binary::binary_path(VTC_PROBE_BUNDLE).c_str(),
                                 RTLD_NOW | RTLD_NOLOAD);
        // A fatal assertion in a static function only returns from SetUpTestSuite; the tests still
        // run, with take_ left null.
        ASSERT_NE(library, nullptr);
        take_ = reinterpret_cast<Take>(::dlsym(library, "vtc_probe_take_reports"));
        ::dlclose(library);
        ASSERT_NE(take_, nullptr);
    }
    static void TearDownTestSuite() {
        // The binary is deleted before the host because it was built from a reference to that
        // host.
        delete binary_;
        delete host_;
        delete settings_;
    }
    void SetUp() override { reports(); }

    static devhost::Plugin& overlay() { return binary_->plugin(0); }

    static std::unique_ptr<devhost::Instance>
    make(std::vector<devhost::ParamAssignment> values = {},
         devhost::InstanceOptions options = devhost::InstanceOptions()) {
        options.saved_values = std::move(values);
        OfxStatus status = kOfxStatOK;
        // The status is written through the pointer; tests that expect a refused instance must
        // call create_instance themselves, because make() expects kOfxStatOK.
        auto instance = overlay().create_instance(options, &status);
        EXPECT_EQ(status, kOfxStatOK);
        return instance;
    }

    static std::string sample_activity() {
        return (source_dir() / "tests/data/fit/run_1h.fit").string();
    }

    // The reports filed since the last call, oldest first.
    static std::vector<DiagnosticReport> reports() {
        std::vector<DiagnosticReport> out(64);
        // At most 64 reports come back per call: the count the bundle returns is clamped to the
        // buffer size before resizing.
        out.resize(std::min<std::size_t>(take_(out.data(), out.size()), out.size()));
        return out;
    }

    static devhost::Host& host() { return *host_; }

private:
    using Take = std::size_t (*)(DiagnosticReport*, std::size_t);
    static inline TempDir* settings_ = nullptr;
    static inline devhost::Host* host_ = nullptr;
    static inline devhost::Binary* binary_ = nullptr;
    static inline Take take_ = nullptr;
};

} // namespace vtc::test
