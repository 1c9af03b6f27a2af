/*
 * Keeps a portable copy of the layout in a fixed set of string parameters and restores it when an
 * instance is created. write_portable_layout_snapshot serialises the layout with the
 * automatic-selection flag and splits it into chunks, or writes a lone overflow marker when it is
 * too big. It clears layout_dirty_ only after the whole write succeeds. restore_portable_layout
 * reads the chunks back and applies them when the result can still be stored; otherwise it
 * replaces them with the marker. Writes run with applying_layout_ set, which makes a nested
 * snapshot write return at once.
 */
#include <utility>

#include "i18n/ui_language.h"
#include "overlay/instance/flag_restore.h"
#include "overlay/instance/overlay_effect.h"
#include "overlay/layout/portable_layout.h"
#include "overlay/params/param_names.h"

namespace vtc {

namespace internal {

void OverlayEffect::write_portable_layout_snapshot(double time) {
    // Runs only while dirty and never inside another layout write. FlagRestore below makes any
    // snapshot call set off by these writes return here.
    if (applying_layout_ || !layout_dirty_) {
        return;
    }
    FlagRestore applying(applying_layout_, true);
    LayoutPreset capture;
    try {
        capture_layout_preset(capture, time);
    } catch (...) {
        // A failed capture leaves layout_dirty_ set, so the next sync tries again.
        snapshot_failed_ = true;
        return;
    }
    try {
        std::map<std::string, std::string> strings;
        // Only string values are remembered. snapshot_strings_ takes them only after the whole
        // write succeeded. The map is filled before capture is moved into the serialiser.
        for (const auto& [key, value] : capture) {
            if (const auto* text = std::get_if<std::string>(&value)) {
                strings.emplace(key, *text);
            }
        }
        const std::string text =
            serialize_portable_layout(std::move(capture), auto_gauge_selection_->getValue());
        PortableChunks chunks;
        std::string message;
        const bool fits = split_portable_layout(text, chunks, message);
        if (!fits) {
            // An oversized layout becomes the marker in chunk 0 with every other chunk empty.
            chunks = PortableChunks{};
            chunks[0] = kPortableLayoutOverflowMarker;
        }
        write_portable_layout_params(chunks);
        set_layout_embedding_status(!fits);
        snapshot_strings_ = std::move(strings);
        snapshot_failed_ = false;
        layout_dirty_ = false;
    } catch (...) {
        snapshot_failed_ = true;
    }
}

void OverlayEffect::write_portable_layout_params(const PortableChunks& chunks) {
    // Replacing a marker: the new chunk 0 goes in last, so a reader never pairs it with old
    // later chunks. A new marker goes in first, before the old chunks are cleared.
    const std::string current0 = snapshot_params_[0]->getValue();
    const bool hold_back =
        current0 == kPortableLayoutOverflowMarker && chunks[0] != kPortableLayoutOverflowMarker;
    if (!hold_back && chunks[0] != current0) {
        snapshot_params_[0]->setValue(chunks[0]);
    }
    for (std::size_t n = 1; n < chunks.size(); ++n) {
        if (snapshot_params_[n]->getValue() != chunks[n]) {
            snapshot_params_[n]->setValue(chunks[n]);
        }
    }
    if (hold_back) {
        snapshot_params_[0]->setValue(chunks[0]);
    }
}

void OverlayEffect::restore_portable_layout() {
    PortableChunks chunks;
    bool all_empty = true;
    // The chunks are all empty when no snapshot was stored. layout_dirty_ is then set so that the
    // constructor, or the next sync, writes one.
    for (std::size_t n = 0; n < chunks.size(); ++n) {
        chunks[n] = snapshot_params_[n]->getValue();
        all_empty = all_empty && chunks[n].empty();
    }
    if (all_empty) {
        has_portable_layout_ = false;
        layout_dirty_ = true;
        return;
    }
    has_portable_layout_ = true;
    // A stored marker means the saved layout was too large. Nothing is applied and the overflow
    // status shows.
    if (chunks[0] == kPortableLayoutOverflowMarker) {
        set_layout_embedding_status(true);
        return;
    }
    const auto fail = [this] {
        set_layout_status(std::string(
            translate(current_ui_language(), "Portable project layout could not be restored.")));
        request_host_param_sync_once();
    };
    std::string text;
    std::string message;
    LayoutPreset restored;
    bool selection = true;
    if (!join_portable_layout(chunks, text, message) ||
        !parse_portable_layout(text, restored, selection, message)) {
        fail();
        return;
    }
    LayoutPreset current;
    capture_layout_preset(current, 0.0);
    // The restore is applied when nothing differs or when portable_layout_would_overflow reports
    // that the result fits. Otherwise it falls through to writing the marker.
    if (current == restored || !portable_layout_would_overflow(current, restored, selection)) {
        bool applied = false;
        {
            FlagRestore applying(applying_layout_, true);
            // Fields equal to the current values or holding keyframes are not rewritten. The
            // selection flag is set only after the fields were applied.
            applied = apply_layout_preset(restored, current, message, true);
            if (applied && auto_gauge_selection_->getValue() != selection) {
                auto_gauge_selection_->setValue(selection);
            }
        }
        if (!applied) {
            fail();
        }
        return;
    }
    // The restored layout is not applied; the marker takes the place of the stored chunks.
    try {
        {
            FlagRestore applying(applying_layout_, true);
            PortableChunks marker;
            marker[0] = kPortableLayoutOverflowMarker;
            write_portable_layout_params(marker);
        }
        set_layout_embedding_status(true);
    } catch (...) {
        // If writing the marker throws, the status still turns to overflow, and a sync is
        // requested, which sets layout_dirty_ unless it is already set.
        set_layout_embedding_status(true);
        request_host_param_sync_once();
    }
}

bool OverlayEffect::portable_layout_would_overflow(const LayoutPreset& current,
                                                   const LayoutPreset& restored,
                                                   bool selection) const {
    // A current layout that serialises within the limit is never reported as overflowing.
    if (serialize_portable_layout(current, selection).size() <= kPortableLayoutMaxBytes) {
        return false;
    }
    // trial starts from the restored values. It takes each current gauge text that differs from
    // both the restored text and its parameter default. Keys whose current value is not a string
    // are ignored.
    LayoutPreset trial = restored;
    for (std::size_t row = 0; row < kGaugeCatalogue.size(); ++row) {
        for (const auto& [suffix, param] : gauges_[row].layout_texts()) {
            const std::string key = gauge_param_name(static_cast<int>(row), suffix);
            const auto cur_it = current.find(key);
            const std::string* cur =
                cur_it == current.end() ? nullptr : std::get_if<std::string>(&cur_it->second);
            if (cur == nullptr) {
                continue;
            }
            std::string old;
            if (const auto it = restored.find(key); it != restored.end()) {
                if (const auto* s = std::get_if<std::string>(&it->second)) {
                    old = *s;
                }
            }
            if (*cur == old || (param != nullptr && *cur == param->getDefault())) {
                continue;
            }
            trial[key] = *cur;
        }
    }
    return serialize_portable_layout(std::move(trial), selection).size() > kPortableLayoutMaxBytes;
}

void OverlayEffect::request_host_param_sync_once() {
    // Once dirty, further requests are dropped until a successful snapshot write clears
    // layout_dirty_, so the host gets one sync request per dirty period.
    if (layout_dirty_) {
        return;
    }
    layout_dirty_ = true;
    request_host_param_sync();
}

void OverlayEffect::set_layout_status(const std::string& text) {
    std::string value = text;
    std::string hint = text;
    // While overflowing, the given text is replaced by the fixed overflow message and hint.
    // set_layout_embedding_status passes an empty string for that case.
    if (layout_overflow_) {
        const UiLanguage language = current_ui_language();
        value = translate(language, "Layout exceeds 64 KiB.");
        hint = translate(language, "Resolve uses the layout settings saved in the project. Save a "
                                   "layout preset for transfer.");
    }
    if (layout_status_->getValue() != value) {
        layout_status_->setValue(value);
    }
    if (layout_status_->getHint() != hint) {
        layout_status_->setHint(hint);
    }
    if (layout_status_->getIsSecret()) {
        layout_status_->setIsSecret(false);
    }
}

void OverlayEffect::set_layout_embedding_status(bool overflow) {
    // Returns when the state is unchanged, unless an earlier status write never finished. If
    // set_layout_status throws, the pending flag stays set and the exception propagates.
    if (overflow == layout_overflow_ && !embedding_status_pending_) {
        return;
    }
    layout_overflow_ = overflow;
    // Until the line shows the new state: a write the host refused is made again at the next
    // edit start or unchanged text edit.
    embedding_status_pending_ = true;
    {
        FlagRestore applying(applying_layout_, true);
        set_layout_status(overflow
                              ? std::string()
                              : std::string(translate(current_ui_language(), "Layout embedded.")));
    }
    embedding_status_pending_ = false;
}

} // namespace internal

} // namespace vtc
