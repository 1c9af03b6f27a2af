/*
 * Splits URL queries into decoded key-value pairs under a character rule, and checks COROS
 * callback URLs against that rule. parse_coros_callback_url checks the whole URL's length, prefix
 * and characters, then hands the query to parse_query. coros_callback_state picks "state" out of
 * the resulting pairs and checks its length and alphabet. coros_callback_url_with_state builds the
 * URL in the other direction, and any state that meets the rule can be read back from it.
 */
#include "activity_import/coros/urls.h"

#include "platform/encoding/hex.h"

#include <algorithm>

namespace vtc::activity {

namespace {

bool is_base64url(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

} // namespace

std::optional<QueryPairs> parse_query(std::string_view query, const QueryRule& rule) {
    QueryPairs pairs;
    // An empty query is zero pairs only when pieces may lack '='. Under the callback rule it falls
    // into the loop, where its one empty piece has no '=' and is refused.
    if (query.empty() && !rule.pieces_need_equals) {
        return pairs;
    }
    const auto allowed = [&rule](char c) { return rule.allowed(static_cast<unsigned char>(c)); };
    for (;;) {
        const std::size_t amp = query.find('&');
        // When amp is npos, substr takes the rest, so the last piece needs no special case. A
        // trailing '&' leaves an empty last piece, which has an empty key and fails below.
        const std::string_view piece = query.substr(0, amp);
        const std::size_t equals = piece.find('=');
        if (equals == std::string_view::npos && rule.pieces_need_equals) {
            return std::nullopt;
        }
        auto key = platform::percent_decode_if(piece.substr(0, equals), allowed);
        auto value = equals == std::string_view::npos
                         ? std::optional<std::string>(std::string())
                         : platform::percent_decode_if(piece.substr(equals + 1), allowed);
        // The count check runs before emplace, so a 65th pair fails even with a new key. When
        // emplace's second is false the key was already present, and the duplicate refuses the
        // whole query instead of keeping either value.
        if (!key || !value || key->empty() || pairs.size() == kMaxQueryPairs ||
            !pairs.emplace(std::move(*key), std::move(*value)).second) {
            return std::nullopt;
        }
        if (amp == std::string_view::npos) {
            return pairs;
        }
        // For "a=1&b=2", the first pass reads "a=1" and the query becomes "b=2".
        query.remove_prefix(amp + 1);
    }
}

bool is_callback_character(unsigned char byte) {
    return byte >= 0x21 && byte <= 0x7E && byte != '"' && byte != '#' && byte != '\'' &&
           byte != '<' && byte != '>' && byte != '\\';
}

std::optional<QueryPairs> parse_coros_callback_url(std::string_view url) {
    // substr(size, 1) is empty when the URL is exactly the base, so a URL without '?' fails too.
    // The character check covers the whole URL, scheme included.
    if (url.size() > kMaxCorosUrlBytes || !url.starts_with(kCorosCallbackBase) ||
        url.substr(kCorosCallbackBase.size(), 1) != "?" ||
        !std::all_of(url.begin(), url.end(),
                     [](char c) { return is_callback_character(static_cast<unsigned char>(c)); })) {
        return std::nullopt;
    }
    return parse_query(url.substr(kCorosCallbackBase.size() + 1), {is_callback_character, true});
}

std::optional<std::string> coros_callback_state(std::string_view url) {
    std::optional<QueryPairs> pairs = parse_coros_callback_url(url);
    if (!pairs) {
        return std::nullopt;
    }
    const auto state = pairs->find("state");
    if (state == pairs->end() || state->second.size() != kCorosStateLength ||
        !std::all_of(state->second.begin(), state->second.end(), is_base64url)) {
        return std::nullopt;
    }
    // The pairs are local, so the value can be moved out.
    return std::move(state->second);
}

std::string coros_callback_url_with_state(std::string_view state) {
    std::string url(kCorosCallbackBase);
    url.append("?state=").append(state);
    return url;
}

} // namespace vtc::activity
