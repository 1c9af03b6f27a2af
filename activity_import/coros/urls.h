#pragma once

// The URLs of a COROS sign-in and the one reader of their queries.
//
// The browser comes back to "vtc-coros://oauth/coros?<query>", which the desktop hands to the
// companion ("--coros-callback" URL). Its query carries "state", "requestId" and perhaps
// "error". Every reader of it applies one rule: the hand-off process before it passes the URL
// on, the import window when it receives it, and the COROS client before it completes the
// authorization; so a URL the hand-off refuses can never complete one.
//
// The authorize page the relay sends the browser to is an "https" URL of its own, read by the
// same query reader under that page's looser rule (coros/client.h).

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vtc::activity {

// The callback URL up to its query.
inline constexpr std::string_view kCorosCallbackBase = "vtc-coros://oauth/coros";
// Its scheme, as the desktop registers a handler for it.
inline constexpr std::string_view kCorosCallbackScheme =
    kCorosCallbackBase.substr(0, kCorosCallbackBase.find(':'));
inline constexpr std::size_t kMaxCorosUrlBytes = 8192;
inline constexpr std::size_t kMaxQueryPairs = 64;
inline constexpr std::size_t kCorosStateLength = 43;

using QueryPairs = std::map<std::string, std::string>;

// How a query is read: which characters may stand in it, raw or %XX-decoded (one byte each), and
// whether every piece must carry '=' (else a piece without one has the empty value).
struct QueryRule {
    bool (*allowed)(unsigned char byte);
    bool pieces_need_equals;
};

// The pairs of `query` (the text after '?'): pieces split at every '&', the key before the first
// '=' and the value after it, both %XX-decoded ('+' stays) and every byte of them allowed by the
// rule; no empty key, no key twice, at most 64 pairs, no '&' at the very end. The empty query
// has no pairs only when pieces need no '='. None for anything else.
std::optional<QueryPairs> parse_query(std::string_view query, const QueryRule& rule);

// The callback rule: every character printable ASCII (0x21 to 0x7E), none of '"', '#', '\'',
// '<', '>', '\\', before and after decoding; every piece with '='.
bool is_callback_character(unsigned char byte);

// The pairs of a callback URL: at most 8192 bytes, exactly the base followed by '?', every
// character of the whole URL allowed by the callback rule, the query read under it. None for
// anything else.
std::optional<QueryPairs> parse_coros_callback_url(std::string_view url);

// The "state" of a callback URL: 43 characters of A-Z a-z 0-9 '-' '_'. None otherwise, also for
// a URL the callback rule refuses.
std::optional<std::string> coros_callback_state(std::string_view url);

// The callback URL carrying one state and nothing else, for checking that a state can come back.
std::string coros_callback_url_with_state(std::string_view state);

} // namespace vtc::activity
