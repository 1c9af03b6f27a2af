// The URLs of a COROS sign-in: the callback's one rule, and the inputs on which the hand-off
// and the COROS client once read the callback differently.

#include "activity_import/coros/urls.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vtc::activity {
namespace {

// The state is 43 characters from the base64url alphabet, including both '-' and '_'.
const std::string kState = "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_AbCdE";

std::string url_with(const std::string& query) {
    return std::string(kCorosCallbackBase) + "?" + query;
}

TEST(CorosCallbackUrl, AcceptsOnlyTheCallbackForm) {
    ASSERT_EQ(kState.size(), 43u);
    // state plus k1 to k63 makes 64 pairs, which are accepted; adding k64 is refused.
    std::string pairs64 = "state=" + kState;
    for (int i = 1; i < 64; ++i) {
        pairs64 += "&k" + std::to_string(i) + "=v";
    }
    // at_limit ends in an empty value, so padding it with 'x' up to 8192 characters gives the
    // longest accepted callback. One more character is refused.
    const std::string at_limit = url_with("state=" + kState + "&pad=");
    const std::string longest = at_limit + std::string(8192 - at_limit.size(), 'x');
    struct Case {
        std::string url;
        bool accepted;
    };
    // A 42-character state followed by %2D decodes to '-' and is accepted, so the state rule
    // applies to the decoded value. %2B decodes to '+' and is refused, as are 42 and 44 characters
    // and a trailing '.'.
    const std::vector<Case> cases = {
        {url_with("state=" + kState + "&requestId=R"), true},
        {url_with("requestId=R&state=" + kState), true},
        {url_with("state=" + kState + "&requestId=R&error=denied"), true},
        {url_with("state=" + kState + "&error="), true}, // an empty value
        {url_with("state=" + kState.substr(0, 42) + "%2D"), true},
        {url_with("a+b=c+d&state=" + kState), true},
        {url_with(pairs64), true},
        {url_with(pairs64 + "&k64=v"), false},
        {longest, true},
        {longest + "x", false},
        {url_with("state=" + kState + "&"), false},
        {url_with("state=" + kState + "&state=" + kState), false},
        {url_with("state=" + kState + "&st%61te=x"), false}, // the same key, escaped
        {url_with("state=" + kState + "&=x"), false},
        {url_with("state=" + kState + "&novalue"), false},
        {url_with("state=" + kState + "%2"), false},
        {url_with("state=" + kState + "&x=%G1"), false},
        {url_with("state=" + kState + "&x=a%20b"), false},
        {url_with("state=" + kState + "&x=%00"), false},
        {url_with("state=" + kState + "&x=%7F"), false},
        {url_with("state=" + kState + "&x=%23"), false},
        {url_with("state=" + kState + "#frag"), false},
        {url_with("state=" + kState + "&x=a\"b"), false},
        {url_with("state=" + kState + "&x='"), false},
        {url_with("state=" + kState + "&x=<>"), false},
        {url_with("state=" + kState + "&x=\\"), false},
        {url_with("state=" + kState + "&x=\xC3\xA9"), false},
        {url_with("state=" + kState.substr(0, 42)), false},
        {url_with("state=" + kState + "A"), false},
        {url_with("state=" + kState.substr(0, 42) + "."), false},
        {url_with("state=" + kState.substr(0, 42) + "%2B"), false},
        {url_with("requestId=R"), false},
        {url_with(""), false},
        {"vtc-coros://oauth/coros", false},
        {"VTC-coros://oauth/coros?state=" + kState, false},
        {"vtc-coros://oauth/coros/?state=" + kState, false},
        {"vtc-coros://oauth/corosstate=" + kState, false},
    };
    for (const Case& c : cases) {
        const auto state = coros_callback_state(c.url);
        EXPECT_EQ(state.has_value(), c.accepted) << c.url.substr(0, 120);
        // Only the %2D case returns a state that differs from kState: its last character comes
        // from the escape.
        if (state && c.url.find("%2D") == std::string::npos) {
            EXPECT_EQ(*state, kState);
        } else if (state) {
            EXPECT_EQ(*state, kState.substr(0, 42) + "-");
        }
    }
}

TEST(CorosCallbackUrl, QueryComponents) {
    struct Case {
        std::string text;
        std::optional<std::string> decoded;
    };
    for (const Case& c : std::vector<Case>{
             {"", ""},
             {"abc", "abc"},
             {"a+b", "a+b"},
             {"%41%7e%7E", "A~~"},
             {"%2", std::nullopt},
             {"%", std::nullopt},
             {"%g0", std::nullopt},
             {"%20", std::nullopt},
             {"%22", std::nullopt},
             {"%5C", std::nullopt},
             {"%3C", std::nullopt},
             {"%27", std::nullopt},
             {"a b", std::nullopt},
         }) {
        // Decodes one value under the callback character rule. '+' stays a plus and escapes decode
        // in either case. A short or non-hex escape, escapes for a space, quote, backslash, '<' or
        // apostrophe, and a raw space are each refused.
        const auto pairs = parse_query("x=" + c.text, {is_callback_character, true});
        EXPECT_EQ(pairs.has_value(), c.decoded.has_value()) << c.text;
        if (pairs && c.decoded) {
            EXPECT_EQ(pairs->at("x"), *c.decoded) << c.text;
        }
    }
}

TEST(CorosCallbackUrl, SchemeAndTheUrlOfAState) {
    EXPECT_EQ(kCorosCallbackScheme, "vtc-coros");
    // The URL built for a state reads back as that same state.
    EXPECT_EQ(coros_callback_url_with_state(kState), "vtc-coros://oauth/coros?state=" + kState);
    EXPECT_EQ(coros_callback_state(coros_callback_url_with_state(kState)), kState);
}

} // namespace
} // namespace vtc::activity
