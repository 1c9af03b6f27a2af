// The host's property sets answer with the standard's statuses, so that plug-in error paths
// run as they would in a real host.

#include <gtest/gtest.h>

#include "ofx/ofx_names.h"
#include "tools/dev_host.h"

namespace {

using namespace vtc::devhost;

// Sets up a store with a two-value Int {1,2}, one-value Double and String properties, a
// variable-length List that starts empty, and a Pointer. The property suite is fetched from the
// Host by name and version 1.
class PropertySuiteTest : public ::testing::Test {
protected:
    void SetUp() override {
        store.define_int("Int", {1, 2});
        store.define_double("Double", {0.5});
        store.define_string("String", {"a"});
        store.define_string("List", {}, true);
        store.define_pointer("Pointer");
        suite = static_cast<const OfxPropertySuiteV1*>(host.fetch_suite(kOfxPropertySuite, 1));
        ASSERT_NE(suite, nullptr);
        // Every suite call below addresses the store through this handle.
        h = store.handle();
    }

    Host host;
    PropertyStore store;
    const OfxPropertySuiteV1* suite = nullptr;
    OfxPropertySetHandle h = nullptr;
};

TEST_F(PropertySuiteTest, GetAndSetAnswerTheStandardsStatuses) {
    int i = 0;
    double d = 0;
    char* s = nullptr;
    void* p = nullptr;
    EXPECT_EQ(suite->propGetInt(h, "Int", 1, &i), kOfxStatOK);
    EXPECT_EQ(i, 2);
    // An unknown name gives ErrUnknown, and an index at or past the dimension, or below zero,
    // gives ErrBadIndex.
    EXPECT_EQ(suite->propGetInt(h, "Missing", 0, &i), kOfxStatErrUnknown);
    EXPECT_EQ(suite->propGetInt(h, "Int", 2, &i), kOfxStatErrBadIndex);
    EXPECT_EQ(suite->propGetInt(h, "Int", -1, &i), kOfxStatErrBadIndex);
    // Reading a property as another type gives ErrValue. An Int is not converted to a double.
    EXPECT_EQ(suite->propGetDouble(h, "Int", 0, &d), kOfxStatErrValue);
    EXPECT_EQ(suite->propGetString(h, "Double", 0, &s), kOfxStatErrValue);
    EXPECT_EQ(suite->propGetPointer(h, "Pointer", 0, &p), kOfxStatOK);
    EXPECT_EQ(suite->propGetInt(nullptr, "Int", 0, &i), kOfxStatErrBadHandle);

    // A fixed-size property does not grow: index 2 on the two-value Int is refused.
    EXPECT_EQ(suite->propSetInt(h, "Int", 2, 9), kOfxStatErrBadIndex);
    EXPECT_EQ(suite->propSetString(h, "Int", 0, "x"), kOfxStatErrValue);
    EXPECT_EQ(suite->propSetDouble(h, "Missing", 0, 1.0), kOfxStatErrUnknown);
    EXPECT_EQ(suite->propSetString(h, "String", 0, "b"), kOfxStatOK);
    EXPECT_EQ(suite->propGetString(h, "String", 0, &s), kOfxStatOK);
    EXPECT_STREQ(s, "b");
}

// List is variable-length, so it grows only by appending at its current size. Indices 0 and 1
// succeed, but index 3 would skip index 2 and is refused.
TEST_F(PropertySuiteTest, VariablePropertiesGrowAndReset) {
    int n = -1;
    EXPECT_EQ(suite->propGetDimension(h, "List", &n), kOfxStatOK);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(suite->propSetString(h, "List", 0, "x"), kOfxStatOK);
    EXPECT_EQ(suite->propSetString(h, "List", 1, "y"), kOfxStatOK);
    EXPECT_EQ(suite->propSetString(h, "List", 3, "z"), kOfxStatErrBadIndex);
    EXPECT_EQ(store.get_strings("List"), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(suite->propReset(h, "List"), kOfxStatOK);
    EXPECT_EQ(store.get_dimension("List"), 0);
    EXPECT_EQ(suite->propSetInt(h, "Int", 0, 7), kOfxStatOK);
    // Reset empties a variable property but restores a fixed one to its defined default, so the
    // Int goes back from 7 to 1.
    EXPECT_EQ(suite->propReset(h, "Int"), kOfxStatOK);
    EXPECT_EQ(store.get_int("Int"), 1);
    EXPECT_EQ(suite->propGetDimension(h, "Missing", &n), kOfxStatErrUnknown);
}

TEST_F(PropertySuiteTest, ManyValuesAtOnce) {
    const int values[] = {5, 6};
    EXPECT_EQ(suite->propSetIntN(h, "Int", 2, values), kOfxStatOK);
    const int too_many[] = {1, 2, 3};
    // For the fixed Int, a count above the dimension of 2 is refused on both set and get. The
    // variable List accepts three values at once.
    EXPECT_EQ(suite->propSetIntN(h, "Int", 3, too_many), kOfxStatErrBadIndex);
    int out[2] = {};
    EXPECT_EQ(suite->propGetIntN(h, "Int", 2, out), kOfxStatOK);
    EXPECT_EQ(out[1], 6);
    EXPECT_EQ(suite->propGetIntN(h, "Int", 3, out), kOfxStatErrBadIndex);
    const char* list[] = {"p", "q", "r"};
    EXPECT_EQ(suite->propSetStringN(h, "List", 3, list), kOfxStatOK);
    char* got[3] = {};
    EXPECT_EQ(suite->propGetStringN(h, "List", 3, got), kOfxStatOK);
    EXPECT_STREQ(got[2], "r");
}

} // namespace
