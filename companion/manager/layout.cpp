// Geometry, fonts, scrolling, fitting, painting and the focus cycle of the main window.

#include "companion/manager/layout.h"

#include "companion/manager/window.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

namespace vtc {

namespace {

using ui::mul_div;

// Used only when no usable message-font height is known and the message font, if there is one, has
// an empty face.
constexpr const char* kFallbackFace = "Sans";
constexpr int kPanelCornerRadius = 5; // a 10 x 10 corner ellipse, not scaled

} // namespace

// Worked example, with a screen DPI that effective_dpi leaves at 96: a message-font height of -20
// at a window DPI of 192 gives 40 pixels, then 58 at 145 % for the 16-point title. On this path,
// points only picks the factor.
ui::Font create_ui_font(const std::optional<ui::SystemFont>& message_font, int screen_dpi, int dpi,
                        int points, int weight) {
    ui::Font font;
    font.weight = weight;
    // The sign of the height is dropped, so a negative height counts by its size; a height of zero
    // is treated like having no message font.
    const int h = message_font ? std::abs(message_font->height) : 0;
    if (!message_font || h == 0) {
        // Points at the window's DPI, once: the message font's scaling below is for a height
        // that was measured at the screen's DPI.
        font.face = message_font && !message_font->face.empty() ? message_font->face
                                                                : std::string(kFallbackFace);
        font.pixel_size = ui::points_to_pixels(points, dpi);
        return font;
    }
    const int s = ui::effective_dpi(screen_dpi);
    // Three bands: 16 points and up get 145 %, 10 points and below get 100 %, and 11 to 15 points
    // get 118 %, so the 11-point heading gets 118 %.
    const int factor = points >= 16 ? 145 : points <= 10 ? 100 : 118;
    font.face = message_font->face;
    font.pixel_size = mul_div(mul_div(h, dpi, s), factor, 100);
    return font;
}

int ManagerWindow::scaled(int n) const {
    return ui::scale_for_dpi(n, dpi_);
}

void ManagerWindow::apply_fonts(int dpi) {
    // dpi_ is set before the fonts and the minimum size are built, because scaled() and
    // update_min_size read it.
    dpi = ui::effective_dpi(dpi);
    dpi_ = dpi;
    const auto message_font = system_.message_font();
    const int screen_dpi = system_.screen_dpi();
    title_font_ = create_ui_font(message_font, screen_dpi, dpi, 16, 600);
    heading_font_ = create_ui_font(message_font, screen_dpi, dpi, 11, 600);
    body_font_ = create_ui_font(message_font, screen_dpi, dpi, 9, 400);
    for (ui::ControlId control :
         {controls_.product_label, controls_.build_label, controls_.restart_hint,
          controls_.updates_heading, controls_.status_label, controls_.cancel_button,
          controls_.check_button, controls_.close_button}) {
        if (control != ui::kNoControl) {
            window_.set_font(control, font_of(control));
        }
    }
    update_min_size();
}

void ManagerWindow::update_min_size() {
    window_.set_min_size({scaled(360), scaled(360)});
}

ui::Font ManagerWindow::font_of(ui::ControlId control) const {
    if (control == controls_.product_label) {
        return title_font_;
    }
    if (control == controls_.updates_heading) {
        return heading_font_;
    }
    return body_font_;
}

int ManagerWindow::text_width(ui::ControlId control) const {
    if (control == ui::kNoControl) {
        return 0;
    }
    const std::string text = window_.text(control);
    return text.empty() ? 0 : window_.text_width(text, font_of(control));
}

// Never returns less than minimum; a missing control, a non-positive width or empty text returns
// exactly minimum.
int ManagerWindow::text_height(ui::ControlId control, int width, int minimum) const {
    if (control == ui::kNoControl || width <= 0) {
        return minimum;
    }
    const std::string text = window_.text(control);
    if (text.empty()) {
        return minimum;
    }
    return std::max(minimum, window_.text_height(text, font_of(control), width,
                                                 ui::text_wrap_policy(language_)));
}

// Computes every size from the client width alone. layout and fit_window_to_content both call it,
// so the window is fitted to the same height the controls are placed by.
ManagerWindow::LayoutMetrics ManagerWindow::layout_metrics(int client_width) const {
    const int w = client_width;
    LayoutMetrics m;
    m.margin = scaled(20);
    m.gap = scaled(10);
    m.inset = scaled(14);
    m.button_height = scaled(32);
    // The width inside the panel. Where scaled leaves lengths unchanged and the button texts are
    // short, a width of 400 gives 332, which is at least 10 + 118 + 154 = 282, so the buttons
    // share a row; a width of 300 gives 232, so they stack.
    const int inner = w - 2 * m.margin - 2 * m.inset;
    m.button_width = std::max(scaled(118), std::max(text_width(controls_.cancel_button),
                                                    text_width(controls_.close_button)) +
                                               scaled(24));
    // A button never gets wider than the panel's inside, and never narrower than 1, even when that
    // inside is zero or negative.
    if (inner < m.button_width) {
        m.button_width = std::max(inner, 1);
    }
    m.wide_button_width = std::max(scaled(154), text_width(controls_.check_button) + scaled(24));
    if (inner < m.wide_button_width) {
        m.wide_button_width = std::max(inner, 1);
    }
    m.stacked = inner < m.gap + m.button_width + m.wide_button_width;
    m.build_height = text_height(controls_.build_label, std::max(1, w - 2 * m.margin), scaled(20));
    m.header_height = scaled(30) + m.build_height + scaled(16);
    // 68 is the two margins and the two insets at 96 DPI (2 * 20 + 2 * 14), which is about the
    // width the status label is placed with.
    m.status_height = text_height(controls_.status_label, std::max(1, w - scaled(68)), scaled(24));
    // Holds the heading, a status line of at least 24, the insets and one button row; an install
    // adds the progress bar's row, and stacking adds a second button row.
    m.panel_height =
        std::max(scaled(24), m.status_height) + m.margin + 2 * m.inset + m.button_height + m.gap;
    if (installing_) {
        m.panel_height += scaled(20) + m.gap;
    }
    if (m.stacked) {
        m.panel_height += m.gap + m.button_height;
    }
    m.hint_height = text_height(controls_.restart_hint, std::max(1, w - scaled(40)), scaled(28));
    // The whole page from the top margin to the restart hint; the client height is compared with
    // it to decide both scrolling and fitting.
    m.content_height = m.header_height + 2 * m.margin + 2 * m.gap + m.panel_height +
                       m.button_height + m.hint_height;
    return m;
}

void ManagerWindow::layout(ui::Size client) {
    if (controls_.status_label == ui::kNoControl) {
        return;
    }
    const int w = client.width;
    const int h = client.height;
    const LayoutMetrics m = layout_metrics(w);
    // The offset is clamped before anything is placed, so that a window made taller never keeps
    // its controls shifted up until the next layout.
    scroll_offset_ = std::max(0, std::min(scroll_offset_, std::max(0, m.content_height - h)));

    const int cw = std::max(0, w - 2 * m.margin);
    const int iw = cw - 2 * m.inset;
    const int x = m.margin;
    // Every control's y is taken from y0, so the scroll offset shifts the whole page up.
    const int y0 = m.margin - scroll_offset_;
    window_.move(controls_.product_label, {x, y0, cw, scaled(28)});
    window_.move(controls_.build_label, {x, y0 + scaled(30), cw, m.build_height});

    const int top = y0 + m.header_height;
    const int bottom = top + m.panel_height;
    updates_panel_ = {m.margin, top, w - 2 * m.margin, m.panel_height};
    const int buttons = m.stacked ? m.gap + 2 * m.button_height : m.button_height;
    const int left = x + m.inset;
    window_.move(controls_.updates_heading, {left, top + m.inset, iw, scaled(20)});
    window_.move(controls_.status_label,
                 {left, top + m.inset + scaled(20), iw, std::max(scaled(24), m.status_height)});
    window_.move(controls_.progress_bar,
                 {left, bottom - buttons - scaled(20) - m.inset - m.gap, iw, scaled(16)});
    window_.move(controls_.check_button,
                 {left, bottom - buttons - m.inset, m.wide_button_width, m.button_height});
    // When not stacked, Check and Cancel share the bottom row with Cancel at the right edge; when
    // stacked, Check takes the upper row and Cancel the lower one, at the same left edge.
    const int cancel_left = m.stacked ? left : w - m.margin - m.inset - m.button_width;
    window_.move(controls_.cancel_button, {cancel_left, bottom - m.button_height - m.inset,
                                           m.button_width, m.button_height});
    window_.move(controls_.close_button,
                 {w - m.margin - m.button_width, bottom + m.gap, m.button_width, m.button_height});
    window_.move(controls_.restart_hint,
                 {x, bottom + m.gap + m.button_height + m.gap, cw, m.hint_height});

    // With a maximum of content - 1 and a page of h, maximum - page + 1 equals content - h, the
    // same largest offset the clamp above uses. Example: content 600 and client 500 give a largest
    // offset of 100.
    scroll_maximum_ = std::max(0, m.content_height - 1);
    scroll_page_ = std::max(0, h);
    window_.set_scroll(scroll_maximum_, scroll_page_, scroll_offset_, m.content_height > h);
    window_.invalidate();
}

// A line step is 28 scaled pixels and a page step is the client height stored by layout;
// thumb_track takes the position as given. Each result is clamped, then applied by a fresh layout.
void ManagerWindow::on_scroll(ui::ScrollRequest request, int track_position) {
    if (destroyed_) {
        return;
    }
    int p = scroll_offset_;
    switch (request) {
    case ui::ScrollRequest::line_up:
        p -= scaled(28);
        break;
    case ui::ScrollRequest::line_down:
        p += scaled(28);
        break;
    case ui::ScrollRequest::page_up:
        p -= scroll_page_;
        break;
    case ui::ScrollRequest::page_down:
        p += scroll_page_;
        break;
    case ui::ScrollRequest::thumb_track:
        p = track_position;
        break;
    case ui::ScrollRequest::thumb_position:
    case ui::ScrollRequest::top:
    case ui::ScrollRequest::bottom:
    case ui::ScrollRequest::end_scroll:
        return;
    }
    const int limit = scroll_maximum_ >= scroll_page_ ? scroll_maximum_ - scroll_page_ + 1 : 0;
    scroll_offset_ = std::max(0, std::min(limit, p));
    layout(window_.client_size());
}

void ManagerWindow::fit_window_to_content() {
    const auto frame = window_.frame();
    if (!frame) {
        return;
    }
    const ui::Size client = window_.client_size();
    const int content = layout_metrics(client.width).content_height;
    const int frame_height = frame->height - client.height;
    int height = content;
    int left = frame->x;
    int top = frame->y;
    if (const auto work = window_.work_area()) {
        // The height never exceeds the content and is capped by the work area less the frame and
        // 32, but the cap never drops below 260. Example: a work area of 700 and a frame part of
        // 40 give a cap of 628, so content of 900 gets 628 and scrolls.
        height = std::min(content, std::max(scaled(260), work->height - frame_height - scaled(32)));
        // Keeps the window 16 inside each edge; if it cannot fit, the max() applied last keeps the
        // left and top edges inside.
        left = std::max(work->x + scaled(16),
                        std::min(frame->x, work->right() - scaled(16) - frame->width));
        top = std::max(work->y + scaled(16),
                       std::min(frame->y, work->bottom() - scaled(16) - frame_height - height));
    }
    if (height != client.height || left != frame->x || top != frame->y) {
        window_.set_frame({left, top, frame->width, height + frame_height});
    }
}

void ManagerWindow::on_paint(ui::Painter& painter) {
    if (destroyed_ || updates_panel_.height <= 0) {
        return;
    }
    painter.rounded_panel(updates_panel_, kPanelCornerRadius, ui::ColourRole::button_face,
                          ui::ColourRole::button_shadow);
}

// Tab cycles through the three buttons only, skipping missing, hidden and disabled ones, and
// scrolls the chosen button into view. Returns false when none of them can take the focus, leaving
// the key unhandled.
bool ManagerWindow::focus_next_control(bool backward) {
    const std::array<ui::ControlId, 3> cycle = {controls_.check_button, controls_.cancel_button,
                                                controls_.close_button};
    constexpr int n = static_cast<int>(cycle.size());
    const ui::ControlId focused = window_.focused();
    int current = -1;
    for (int i = 0; i < n; ++i) {
        if (focused != ui::kNoControl && cycle[static_cast<std::size_t>(i)] == focused) {
            current = i;
        }
    }
    for (int k = 1; k <= n; ++k) {
        int index = 0;
        if (current < 0) {
            index = backward ? n - k : k - 1;
        } else {
            // Example with n = 3: forward from Close (2) tries (2 + 1) % 3 = 0, which is Check;
            // backward from Check (0) tries (0 + 3 - 1) % 3 = 2, which is Close.
            index = backward ? (current + n - k) % n : (current + k) % n;
        }
        const ui::ControlId candidate = cycle[static_cast<std::size_t>(index)];
        if (candidate == ui::kNoControl || !window_.is_visible(candidate) ||
            !window_.is_enabled(candidate)) {
            continue;
        }
        window_.focus(candidate);
        const ui::Rect r = window_.rect(candidate);
        const ui::Size client = window_.client_size();
        // A button above the view lowers the offset by its overshoot, and one below the view
        // raises it; layout then clamps the result.
        if (r.y < 0) {
            scroll_offset_ = std::max(0, scroll_offset_ + r.y);
            layout(client);
        } else if (r.bottom() > client.height) {
            scroll_offset_ += r.bottom() - client.height;
            layout(client);
        }
        window_.invalidate();
        return true;
    }
    return false;
}

} // namespace vtc
