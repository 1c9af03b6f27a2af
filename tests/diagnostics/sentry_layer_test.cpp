/*
 * Tests the bundled Sentry layer from values upward: reference counting, JSON conversion, v4
 * UUIDs, event helpers, envelope parsing, DSN parsing and rate-limit headers. The capture tests
 * plug in a transport whose client is a Recorder. record_send fills the Recorder under its mutex
 * and wakes the test through the condition variable, with a scripted status and Retry-After. Each
 * test pairs sentry_init with sentry_close before the next init. The backend test writes an
 * envelope through the crash path and then sends it on the next init.
 */
#include "diagnostics/sentry/internal.h"
#include "diagnostics/sentry/sentry.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace layer = vtc::internal::sentry;

// The size comes from the out-parameter, so the string keeps every byte; the buffer is returned
// with sentry_free.
std::string serialize(const sentry_envelope_t* envelope) {
    size_t length = 0;
    char* bytes = sentry_envelope_serialize(envelope, &length);
    std::string out(bytes, length);
    sentry_free(bytes);
    return out;
}

TEST(SentryValue, OwnershipAndIncref) {
    auto shared = sentry_value_new_string("kept");
    auto a = sentry_value_new_object();
    auto b = sentry_value_new_list();
    // After the incref the string has two references, and each setter below takes over one of
    // them, so the count is 2 and both containers own it.
    sentry_value_incref(shared);
    sentry_value_set_by_key(a, "x", shared);
    sentry_value_append(b, shared);
    EXPECT_EQ(sentry_value_refcount(shared), 2u);
    // Releasing the object leaves the string alive in the list.
    sentry_value_decref(a);
    EXPECT_STREQ(sentry_value_as_string(sentry_value_get_by_index(b, 0)), "kept");
    sentry_value_decref(b);

    auto object = sentry_value_new_object();
    sentry_value_set_by_key(object, "n", sentry_value_new_int32(-5));
    // Setting an existing key replaces the old value, so the length stays 1.
    sentry_value_set_by_key(object, "n", sentry_value_new_int32(7));
    EXPECT_EQ(sentry_value_get_length(object), 1u);
    EXPECT_EQ(sentry_value_as_int32(sentry_value_get_by_key(object, "n")), 7);
    // Reading an int as a string gives an empty string, and reading null as an int gives 0.
    EXPECT_STREQ(sentry_value_as_string(sentry_value_get_by_key(object, "n")), "");
    // Removal reports success as 0.
    EXPECT_EQ(sentry_value_remove_by_key(object, "n"), 0);
    EXPECT_TRUE(sentry_value_is_null(sentry_value_get_by_key(object, "n")));
    EXPECT_EQ(sentry_value_as_int32(sentry_value_new_null()), 0);
    // A setter on something that is not an object still takes over the value.
    EXPECT_NE(sentry_value_set_by_key(sentry_value_new_null(), "k", sentry_value_new_string("v")),
              0);
    sentry_value_decref(object);
}

// 4294967296 does not fit in 32 bits and 18446744073709551615 is the uint64 maximum; the latter
// must come back typed UINT64 for the round trip to be exact.
TEST(SentryValue, JsonRoundTrip) {
    auto doc = nlohmann::json::parse(
        R"({"a":[1,-2,4294967296,18446744073709551615,1.5,true,null,"t"],"b":{"c":{}}})");
    auto value = layer::from_json(doc);
    EXPECT_EQ(
        sentry_value_get_type(sentry_value_get_by_index(sentry_value_get_by_key(value, "a"), 3)),
        SENTRY_VALUE_TYPE_UINT64);
    EXPECT_EQ(layer::to_json(value), doc);
    sentry_value_decref(value);
}

TEST(SentryUuid, FormatsLowerCaseVersion4) {
    auto uuid = sentry_uuid_new_v4();
    // 36 characters plus the terminator.
    char text[37];
    sentry_uuid_as_string(&uuid, text);
    std::string s(text);
    ASSERT_EQ(s.size(), 36u);
    // Index 14 holds the version digit, and index 19 holds the variant, which must be one of 8, 9,
    // a or b.
    EXPECT_EQ(s[14], '4');
    EXPECT_NE(std::string("89ab").find(s[19]), std::string::npos);
    for (std::size_t i : {8u, 13u, 18u, 23u}) {
        EXPECT_EQ(s[i], '-');
    }
    EXPECT_EQ(s.find_first_of("ABCDEF"), std::string::npos);
    // Parsing the text back must give the same 16 bytes.
    auto back = layer::uuid_from_text(s);
    EXPECT_EQ(std::memcmp(back.bytes, uuid.bytes, 16), 0);
}

TEST(SentryEvent, HelpersBuildTheExpectedShape) {
    auto event = sentry_value_new_event();
    EXPECT_EQ(std::strlen(sentry_value_as_string(sentry_value_get_by_key(event, "event_id"))), 36u);
    auto exception = sentry_value_new_exception("T", "V");
    void* ips[] = {reinterpret_cast<void*>(0x10), reinterpret_cast<void*>(0x20)};
    // Addresses are given innermost first and come out reversed, so frame 0 is 0x20.
    sentry_value_set_stacktrace(exception, ips, 2);
    sentry_event_add_exception(event, exception);
    auto doc = layer::to_json(event);
    const auto& frames = doc["exception"]["values"][0]["stacktrace"]["frames"];
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0]["instruction_addr"], "0x20"); // outermost first
    EXPECT_EQ(frames[1]["instruction_addr"], "0x10");
    EXPECT_EQ(doc["exception"]["values"][0]["type"], "T");
    sentry_value_decref(event);

    void* walked[8];
    // Walking from a null context still returns frames.
    EXPECT_GT(sentry_unwind_stack(nullptr, walked, 8), 0u);
}

TEST(SentryEnvelope, ParsesWhatItWritesAndRefusesDamage) {
    auto event = sentry_value_new_event();
    sentry_value_set_by_key(event, "message", sentry_value_new_string("a\nb"));
    // The newline in the message must survive through JSON escaping.
    auto* envelope = layer::envelope_from_event(event, "https://k@h/1");
    ASSERT_NE(envelope, nullptr);
    auto text = serialize(envelope);
    auto* parsed = sentry_envelope_deserialize(text.data(), text.size());
    ASSERT_NE(parsed, nullptr);
    EXPECT_STREQ(sentry_value_as_string(
                     sentry_value_get_by_key(sentry_envelope_get_event(parsed), "message")),
                 "a\nb");
    // Serialising the parsed envelope again gives the same bytes.
    EXPECT_EQ(serialize(parsed), text);
    sentry_envelope_free(parsed);
    sentry_envelope_free(envelope);

    // A hundred nested arrays go past the parser's depth limit.
    std::string deep = std::string(100, '[') + std::string(100, ']');
    struct Case {
        std::string name;
        std::string bytes;
        bool parses;
    };
    const std::vector<Case> cases = {
        {"item without length runs to line end", "{}\n{\"type\":\"event\"}\n{\"x\":1}\n", true},
        {"blank lines after the last item", "{}\n{\"type\":\"event\",\"length\":2}\n{}\n\n", true},
        {"header only", "{}", true},
        {"length past the end", "{}\n{\"type\":\"event\",\"length\":99}\n{}\n", false},
        {"negative length", "{}\n{\"type\":\"event\",\"length\":-1}\n{}\n", false},
        {"payload not followed by a line end", "{}\n{\"type\":\"x\",\"length\":1}\nab\n", false},
        {"header is not an object", "[]\n", false},
        {"broken item header", "{}\n{\"type\":\n", false},
        {"event payload is not an object", "{}\n{\"type\":\"event\",\"length\":2}\n[]\n", false},
        {"nesting too deep", "{}\n{\"type\":\"event\"}\n" + deep + "\n", false},
        {"empty", "", false},
    };
    // sentry_envelope_free is called even when parsing gave nullptr.
    for (const auto& c : cases) {
        auto* e = sentry_envelope_deserialize(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(e != nullptr, c.parses) << c.name;
        sentry_envelope_free(e);
    }
}

TEST(SentryDsn, BuildsTheEnvelopeAddress) {
    auto dsn = layer::parse_dsn("https://0123456789abcdef0123456789abcdef@o1.ingest.example/42");
    ASSERT_TRUE(dsn);
    // Port 443 is filled in, and the project id becomes the /api/<id>/envelope/ path.
    EXPECT_EQ(dsn->envelope_url, "https://o1.ingest.example:443/api/42/envelope/");
    EXPECT_EQ(dsn->auth_header.rfind("Sentry sentry_key=0123456789abcdef0123456789abcdef, "
                                     "sentry_version=7",
                                     0),
              0u);
    EXPECT_EQ(layer::parse_dsn("https://k@h:8443/7")->envelope_url,
              "https://h:8443/api/7/envelope/");
    // Refused: empty input, a non-https scheme, no key, no project, and a path with more than the
    // project id.
    for (const char* bad : {"", "ftp://k@h/1", "https://h/1", "https://k@h", "https://k@h/a/1"}) {
        EXPECT_FALSE(layer::parse_dsn(bad)) << bad;
    }
}

TEST(SentryRateLimits, FollowsTheServiceAnswers) {
    struct Case {
        const char* name;
        int status;
        const char* retry_after;
        const char* limits;
        const char* category;
        double later; // seconds after the answer
        bool limited;
    };
    const Case cases[] = {
        {"retry-after blocks everything", 503, "60", "", "error", 59, true},
        {"retry-after ends", 503, "60", "", "error", 61, false},
        {"unreadable retry-after means a minute", 503, "soon", "", "error", 59, true},
        {"429 without headers", 429, "", "", "error", 30, true},
        {"success blocks nothing", 200, "", "", "error", 0, false},
        {"limit for another category", 429, "", "60:transaction:key", "error", 1, false},
        {"limit for this category", 429, "", "60:transaction;error:key", "error", 1, true},
        {"empty categories mean all", 429, "", "30::organization", "error", 29, true},
        {"rate limits win over retry-after", 429, "600", "10:error", "error", 11, false},
        {"second group applies", 200, "", "5:session, 60:error:org", "error", 30, true},
    };
    for (const auto& c : cases) {
        layer::RateLimits limits;
        // Each case answers at time 1000 and is checked some seconds later; for example,
        // Retry-After 60 frees everything after 1060.
        limits.update(c.status, c.retry_after, c.limits, 1000);
        // "rate limits win over retry-after": the header's 10 seconds for error apply, not the
        // 600, so at 1011 nothing is blocked.
        EXPECT_EQ(limits.limited(c.category, 1000 + c.later), c.limited) << c.name;
    }
}

// A client whose send function records each request and answers from a script.
struct Recorder {
    // Guards the three vectors and the scripted answer.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> urls;
    std::vector<std::string> bodies;
    std::vector<std::string> auth;
    int status = 200;
    std::string retry_after;
    // Atomic because the transport's shutdown and free callbacks set them from another thread.
    std::atomic<bool> shut{false};
    std::atomic<bool> freed{false};

    // Gives up after 60 seconds so a lost request fails the test instead of hanging it.
    bool wait_for(std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(60),
                                [&] { return urls.size() >= count; });
    }
};

// Send function: stores the URL, the body and any x-sentry-auth header, then answers with the
// scripted status.
int record_send(void* client, const sentry_http_request_t* request,
                sentry_http_response_t* response) {
    auto& recorder = *static_cast<Recorder*>(client);
    std::lock_guard lock(recorder.mutex);
    recorder.urls.push_back(sentry_http_request_get_url(request));
    size_t length = 0;
    const char* body = sentry_http_request_get_body(request, &length);
    recorder.bodies.emplace_back(body, length);
    for (size_t i = 0; i < sentry_http_request_get_header_count(request); ++i) {
        const char* name = nullptr;
        const char* value = nullptr;
        sentry_http_request_get_header(request, i, &name, &value);
        if (std::string(name) == "x-sentry-auth") {
            recorder.auth.emplace_back(value);
        }
    }
    sentry_http_response_set_status_code(response, recorder.status);
    // The header name is upper-case, so the Retry-After honoured later shows that header names
    // match without regard to case.
    sentry_http_response_set_header(response, "RETRY-AFTER", recorder.retry_after.c_str());
    sentry_http_response_set_header(response, "X-Other", "ignored");
    recorder.changed.notify_all();
    return 1;
}

// before_send hook that counts calls through its data pointer and marks the event it hands back.
sentry_value_t tag_and_keep(sentry_value_t event, void*, void* data) {
    ++*static_cast<int*>(data);
    sentry_value_set_by_key(event, "seen", sentry_value_new_bool(1));
    return event;
}

// Returning null after releasing the event tells the layer to discard it.
sentry_value_t drop_all(sentry_value_t event, void*, void*) {
    sentry_value_decref(event);
    return sentry_value_new_null();
}

sentry_options_t* options_for(Recorder& recorder) {
    auto* options = sentry_options_new();
    sentry_options_set_dsn(options, "https://abc@errors.example.invalid/5");
    sentry_options_set_release(options, "app@1");
    sentry_options_set_environment(options, "test");
    auto* transport =
        sentry_http_transport_new([](void* t) { return t; }, &recorder, record_send,
                                  [](void* c) { static_cast<Recorder*>(c)->freed = true; });
    sentry_http_transport_set_client_shutdown_func(
        transport, [](void* c) { static_cast<Recorder*>(c)->shut = true; });
    sentry_options_set_transport(options, transport);
    return options;
}

TEST(SentryCapture, MergesScopeRunsBeforeSendAndHonoursRetryAfter) {
    Recorder recorder;
    recorder.retry_after = "120";
    auto* options = options_for(recorder);
    int calls = 0;
    sentry_options_set_before_send(options, tag_and_keep, &calls);
    // Nothing is captured until consent is given.
    sentry_options_set_require_user_consent(options, 1);
    ASSERT_EQ(sentry_init(options), 0);

    // Without consent nothing reaches before_send.
    auto refused = sentry_capture_event(sentry_value_new_event());
    // A nil id and no before_send call show the event was dropped before processing.
    EXPECT_TRUE(sentry_uuid_is_nil(&refused));
    EXPECT_EQ(calls, 0);

    sentry_user_consent_give();
    auto device = sentry_value_new_object();
    sentry_value_set_by_key(device, "arch", sentry_value_new_string("x86_64"));
    // Scope context set here must be merged into the sent event.
    sentry_set_context("device", device);
    auto event_id = sentry_capture_event(sentry_value_new_event());
    EXPECT_FALSE(sentry_uuid_is_nil(&event_id));
    ASSERT_TRUE(recorder.wait_for(1));
    EXPECT_EQ(calls, 1);
    {
        std::lock_guard lock(recorder.mutex);
        EXPECT_EQ(recorder.urls[0], "https://errors.example.invalid:443/api/5/envelope/");
        EXPECT_NE(recorder.auth[0].find("sentry_key=abc"), std::string::npos);
        auto* envelope =
            sentry_envelope_deserialize(recorder.bodies[0].data(), recorder.bodies[0].size());
        ASSERT_NE(envelope, nullptr);
        auto event = layer::to_json(sentry_envelope_get_event(envelope));
        sentry_envelope_free(envelope);
        EXPECT_EQ(event["release"], "app@1");
        EXPECT_EQ(event["environment"], "test");
        EXPECT_EQ(event["platform"], "native");
        EXPECT_EQ(event["seen"], true);
        EXPECT_EQ(event["contexts"]["device"]["arch"], "x86_64");
        // The layer adds its own os context, including kernel_version.
        EXPECT_TRUE(event["contexts"]["os"].contains("kernel_version"));
        bool found_build_id = false;
        // At least one loaded image carries a code id and a 36-character debug id.
        for (const auto& image : event["debug_meta"]["images"]) {
            found_build_id = found_build_id || (image.contains("code_id") &&
                                                image["debug_id"].get<std::string>().size() == 36);
        }
        EXPECT_TRUE(found_build_id);
    }

    // The answer said "Retry-After: 120": the next event stays home.
    sentry_capture_event(sentry_value_new_event());
    EXPECT_EQ(calls, 2);
    // close returns 0 and the client is freed.
    EXPECT_EQ(sentry_close(), 0);
    EXPECT_EQ(recorder.urls.size(), 1u);
    EXPECT_TRUE(recorder.freed);
    EXPECT_FALSE(recorder.shut); // drained in time: no need to cut the client short
}

TEST(SentryCapture, DroppedByBeforeSendOrWithoutDsn) {
    Recorder recorder;
    auto* options = options_for(recorder);
    sentry_options_set_before_send(options, drop_all, nullptr);
    ASSERT_EQ(sentry_init(options), 0);
    // before_send discarded the event, so no id comes back.
    auto event_id = sentry_capture_event(sentry_value_new_event());
    EXPECT_TRUE(sentry_uuid_is_nil(&event_id));
    sentry_close();

    options = options_for(recorder);
    // With an empty DSN nothing is sent.
    sentry_options_set_dsn(options, "");
    ASSERT_EQ(sentry_init(options), 0);
    event_id = sentry_capture_event(sentry_value_new_event());
    EXPECT_TRUE(sentry_uuid_is_nil(&event_id));
    sentry_close();
    EXPECT_TRUE(recorder.urls.empty());

    // Not initialised: events are released and nothing happens.
    event_id = sentry_capture_event(sentry_value_new_event());
    EXPECT_TRUE(sentry_uuid_is_nil(&event_id));
}

// Counts calls to the backend's start, stop and free hooks.
struct CrashHandler {
    int started = 0;
    int stopped = 0;
    int freed = 0;
};

TEST(SentryBackend, CrashHandlerStoresAnEnvelopeForTheNextStart) {
    vtc::test::TempDir dir;
    const auto database = dir.path() / "db";
    Recorder recorder;
    CrashHandler handler;
    // Hook order: start, stop, free, then the pointer handed to each hook.
    sentry_backend_hooks_t hooks{[](void* h, const sentry_options_t*) {
                                     ++static_cast<CrashHandler*>(h)->started;
                                     return 0;
                                 },
                                 [](void* h) { ++static_cast<CrashHandler*>(h)->stopped; },
                                 [](void* h) { ++static_cast<CrashHandler*>(h)->freed; }, &handler};
    int calls = 0;
    auto* options = options_for(recorder);
    sentry_options_set_database_path(options, database.c_str());
    sentry_options_set_backend(options, sentry_backend_new(&hooks));
    sentry_options_set_before_send(options, tag_and_keep, &calls);
    ASSERT_EQ(sentry_init(options), 0);
    // init starts the backend exactly once.
    EXPECT_EQ(handler.started, 1);
    struct stat info {};
    ASSERT_EQ(::stat(database.c_str(), &info), 0);
    // The database folder is created owner-only.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // What a crash handler does: the event goes through the scope and before_send, then to disk.
    auto event = sentry_value_new_event();
    sentry_event_add_exception(event, sentry_value_new_exception("SIGSEGV", "crash"));
    // Preparing runs before_send, as a crash path would, without sending.
    auto* envelope = sentry_prepare_event_envelope(event);
    ASSERT_NE(envelope, nullptr);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(sentry_envelope_write_to_database(envelope), 0);
    sentry_envelope_free(envelope);
    sentry_close();
    // close stops and frees the backend exactly once each.
    EXPECT_EQ(handler.stopped, 1);
    EXPECT_EQ(handler.freed, 1);
    EXPECT_TRUE(recorder.urls.empty());

    std::vector<std::filesystem::path> stored;
    for (const auto& entry : std::filesystem::directory_iterator(database)) {
        stored.push_back(entry.path());
    }
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].extension(), ".envelope");

    // The next start sends it and removes the file; without a before_send hook it leaves as
    // stored.
    options = options_for(recorder);
    sentry_options_set_database_path(options, database.c_str());
    // A plain init, with no backend or hook, finds the stored file and sends it.
    ASSERT_EQ(sentry_init(options), 0);
    ASSERT_TRUE(recorder.wait_for(1));
    sentry_close();
    // The file is removed after the send.
    EXPECT_FALSE(std::filesystem::exists(stored[0]));
    auto* sent = sentry_envelope_deserialize(recorder.bodies[0].data(), recorder.bodies[0].size());
    ASSERT_NE(sent, nullptr);
    auto doc = layer::to_json(sentry_envelope_get_event(sent));
    sentry_envelope_free(sent);
    // The mark from the first run's before_send is kept, so the stored envelope goes out
    // unchanged.
    EXPECT_EQ(doc["seen"], true);
    EXPECT_EQ(doc["exception"]["values"][0]["type"], "SIGSEGV");
}

} // namespace
