/*
 * Builds a complete crash envelope ahead of any crash, with four marks standing in for the values
 * only a crash can supply, and cuts it into the fixed texts and slots of a CrashReportLayout.
 * prepare_crash_report makes the raw event with raw_crash_event and passes it through the same
 * sanitiser that sent events go through. It then serialises the envelope header, item header and
 * payload, and hands the text to split_at_marks. kMarks is read by both the builder and the
 * splitter, so if sanitising drops a field holding a mark, preparation yields nothing.
 * take_crash_arming is the one-shot gate that the handler checks at crash time.
 */
#include "diagnostics/crash_event.h"

#include "diagnostics/events.h"
#include "diagnostics/files.h"
#include "diagnostics/runtime.h"
#include "diagnostics/sentry/internal.h"
#include "diagnostics/transport.h"

#include <array>
#include <string_view>

namespace vtc {

namespace {

// Stand-ins the handler replaces; the quotes around the number and the frames go with them.
struct Mark {
    std::string_view text;
    platform::CrashSlot slot;
};
// Order matters: raw_crash_event reads entries by index, with 0 the timestamp, 1 the signal
// number, 2 the signal name and 3 the frames.
constexpr std::array<Mark, 4> kMarks = {{
    {"@@vtc.crash.timestamp@@", platform::CrashSlot::timestamp},
    {"\"@@vtc.crash.signal@@\"", platform::CrashSlot::signal_number},
    {"@@vtc.crash.signal_name@@", platform::CrashSlot::signal_name},
    {"\"@@vtc.crash.frames@@\"", platform::CrashSlot::frames},
}};

// Indent -1 gives compact output with no newlines, so each JSON document stays on one envelope
// line; invalid UTF-8 is replaced instead of throwing.
std::string dump(const nlohmann::json& json) {
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Stored as a JSON string, the unquoted "@@vtc.crash.signal@@" serialises with its quotes again,
// which is exactly kMarks[1].text; marks without quotes pass through unchanged.
std::string unquoted(std::string_view mark) {
    return std::string(mark.front() == '"' ? mark.substr(1, mark.size() - 2) : mark);
}

// What a signal-handler backend would capture, with the scope the library adds.
sentry_value_t raw_crash_event(const char* event_id) {
    auto event = sentry_value_new_object();
    sentry_value_set_by_key(event, "event_id", sentry_value_new_string(event_id));
    // The timestamp mark excludes the quotes, so the value written at crash time lands inside a
    // JSON string.
    sentry_value_set_by_key(event, "timestamp",
                            sentry_value_new_string(unquoted(kMarks[0].text).c_str()));
    sentry_value_set_by_key(event, "platform", sentry_value_new_string("native"));
    sentry_value_set_by_key(event, "level", sentry_value_new_string("fatal"));
    sentry_value_set_by_key(event, "release",
                            sentry_value_new_string(internal::diagnostics_release_name));
    sentry_value_set_by_key(event, "environment", sentry_value_new_string("production"));

    auto signal = sentry_value_new_object();
    sentry_value_set_by_key(signal, "number",
                            sentry_value_new_string(unquoted(kMarks[1].text).c_str()));
    sentry_value_set_by_key(signal, "name",
                            sentry_value_new_string(unquoted(kMarks[2].text).c_str()));
    auto meta = sentry_value_new_object();
    sentry_value_set_by_key(meta, "signal", signal);
    auto mechanism = sentry_value_new_object();
    sentry_value_set_by_key(mechanism, "type", sentry_value_new_string("signalhandler"));
    // No exception type or value is set here, because sanitize_event overwrites both.
    sentry_value_set_by_key(mechanism, "handled", sentry_value_new_bool(0));
    sentry_value_set_by_key(mechanism, "meta", meta);
    auto frames = sentry_value_new_list();
    sentry_value_append(frames, sentry_value_new_string(unquoted(kMarks[3].text).c_str()));
    auto stacktrace = sentry_value_new_object();
    sentry_value_set_by_key(stacktrace, "frames", frames);
    auto exception = sentry_value_new_object();
    sentry_value_set_by_key(exception, "mechanism", mechanism);
    sentry_value_set_by_key(exception, "stacktrace", stacktrace);
    auto values = sentry_value_new_list();
    sentry_value_append(values, exception);
    auto exceptions = sentry_value_new_object();
    sentry_value_set_by_key(exceptions, "values", values);
    sentry_value_set_by_key(event, "exception", exceptions);

    // The os, device and module-image data are taken now, at startup, and the stored report
    // carries them as they are at this moment.
    auto contexts = sentry_value_new_object();
    sentry_value_set_by_key(contexts, "os", internal::sentry::os_context());
    sentry_value_set_by_key(contexts, "device", internal::device_context());
    sentry_value_set_by_key(event, "contexts", contexts);
    auto debug_meta = sentry_value_new_object();
    sentry_value_set_by_key(debug_meta, "images", internal::sentry::module_images());
    sentry_value_set_by_key(event, "debug_meta", debug_meta);
    return event;
}

// Cuts the envelope's text at the marks.
bool split_at_marks(std::string_view text, platform::CrashReportLayout& layout) {
    // pos is where the next search starts; each round picks the earliest mark found at or after
    // it.
    std::size_t pos = 0;
    std::size_t found_marks = 0;
    for (;;) {
        std::size_t best = std::string_view::npos;
        const Mark* mark = nullptr;
        for (const auto& candidate : kMarks) {
            const auto at = text.find(candidate.text, pos);
            // find returns npos for an absent mark, which never beats best, so mark stays null
            // only when no mark remains.
            if (at < best) {
                best = at;
                mark = &candidate;
            }
        }
        if (mark == nullptr) {
            // The tail after the last mark is always pushed, so texts holds one more entry than
            // slots; "a@@vtc.crash.timestamp@@b" gives texts {"a","b"} and slots {timestamp}.
            layout.texts.emplace_back(text.substr(pos));
            // True only when the number of marks cut equals kMarks.size(), which is 4.
            return found_marks == kMarks.size();
        }
        layout.texts.emplace_back(text.substr(pos, best - pos));
        layout.slots.push_back(mark->slot);
        // Resumes just past the mark, so the mark's own text is left out of texts and only its
        // slot records it.
        pos = best + mark->text.size();
        ++found_marks;
    }
}

} // namespace

std::optional<platform::CrashReportLayout> prepare_crash_report() noexcept {
    // Everything is caught because the function is noexcept; a throw from JSON building or
    // allocation would otherwise terminate the process.
    try {
        auto& runtime = internal::diagnostics_runtime();
        const auto& settings = internal::diagnostics_settings();
        // Without a place to send them, stored reports would only pile up.
        if (!runtime.manager || !runtime.enabled.load() || !envelope_url_from_dsn(settings.dsn)) {
            return std::nullopt;
        }
        // Without the per-user folder there is nowhere to store the envelope.
        const auto folder = diagnostics_folder();
        if (!folder) {
            return std::nullopt;
        }
        const auto id = sentry_uuid_new_v4();
        // Holds the 36-character hyphenated UUID plus its terminating NUL.
        char id_text[37];
        sentry_uuid_as_string(&id, id_text);

        // With handled false, the sanitiser types the exception NativeCrash, tags the category
        // crash and sets no fingerprint.
        auto event = internal::sanitize_event(raw_crash_event(id_text), false);
        const std::string payload = dump(internal::sentry::to_json(event));
        // to_json has already produced the JSON, so the event is released here and only the
        // payload text is kept.
        sentry_value_decref(event);
        nlohmann::json header = {{"event_id", id_text}};
        header["dsn"] = settings.dsn;
        // The item has no length: its payload is one line, whose size only the crash decides.
        const std::string text = dump(header) + "\n{\"type\":\"event\"}\n" + payload + "\n";

        platform::CrashReportLayout layout;
        layout.folder = internal::diagnostics_database_folder(*folder, true).string();
        // Naming the file after the event id makes the file name match the event_id in the header.
        layout.file_name = std::string(id_text) + ".envelope";
        // A mark that is lost or counted wrongly leaves slots the handler could not fill, so no
        // layout is returned.
        if (!split_at_marks(text, layout)) {
            return std::nullopt;
        }
        return layout;
    } catch (...) {
        return std::nullopt;
    }
}

bool take_crash_arming() noexcept {
    auto& runtime = internal::diagnostics_runtime();
    // The short-circuit leaves the arming untouched while diagnostics are disabled;
    // exchange(false) makes it one-shot, so only the first caller after arming gets true.
    return runtime.enabled.load() && runtime.crash_armed.exchange(false);
}

} // namespace vtc
