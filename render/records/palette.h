#pragma once

// The colours of the gauges, named once. The renderer's style defaults, the overlay's catalogue
// accents and its parameter defaults all take their colours from here.

namespace vtc {

// Straight (not premultiplied) colour, nominally 0..1 per channel.
struct Rgba {
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    float a = 0.0f;
};

constexpr Rgba with_alpha(Rgba colour, float alpha) noexcept {
    colour.a = alpha;
    return colour;
}

namespace palette {

// Accents: the value text, lines and markers of a gauge.
inline constexpr Rgba kAccentBlue{0.16f, 0.82f, 0.98f, 1.0f};
inline constexpr Rgba kAccentSky{0.28f, 0.78f, 1.0f, 1.0f};
inline constexpr Rgba kAccentGreen{0.24f, 0.85f, 0.56f, 1.0f};
inline constexpr Rgba kAccentMint{0.38f, 1.0f, 0.65f, 1.0f};
inline constexpr Rgba kAccentViolet{0.68f, 0.56f, 1.0f, 1.0f};
inline constexpr Rgba kAccentOrange{1.0f, 0.58f, 0.28f, 1.0f};
inline constexpr Rgba kAccentGold{1.0f, 0.76f, 0.18f, 1.0f};
inline constexpr Rgba kAccentCoral{1.0f, 0.38f, 0.42f, 1.0f};
inline constexpr Rgba kAccentRed{1.0f, 0.34f, 0.38f, 1.0f};
inline constexpr Rgba kAccentFrost{0.96f, 0.98f, 1.0f, 1.0f};

// Texts and panels.
inline constexpr Rgba kWhite{1.0f, 1.0f, 1.0f, 1.0f};
inline constexpr Rgba kLabelGrey{0.74f, 0.80f, 0.86f, 1.0f};
inline constexpr Rgba kPanelInk{0.035f, 0.045f, 0.06f, 1.0f};
inline constexpr Rgba kUnitText = with_alpha(kWhite, 0.75f);
inline constexpr Rgba kPanelBorder = with_alpha(kWhite, 0.16f);
// The part of a route or track still ahead.
inline constexpr Rgba kRemainingTrack = with_alpha(kWhite, 0.35f);
inline constexpr Rgba kGrid = with_alpha(kWhite, 0.22f);

} // namespace palette

} // namespace vtc
