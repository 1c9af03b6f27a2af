/*
 * Checks the static gauge-kind table: which kinds have an effect and under what suffix and display
 * name, the fixed order effects are listed in, which kinds carry a unit system or a decimal-places
 * choice, their element captions, and how a text format ties to the value members and the drawer.
 * Lookups by kind go through gauge_kind_facts and gauge_kind_key, which refuse kinds outside the
 * table. The last test checks that render_status_name gives each render status its own name.
 */
#include <gtest/gtest.h>

#include <bit>
#include <set>
#include <string>
#include <vector>

#include "render/records/gauge_kinds.h"

namespace vtc {
namespace {

TEST(GaugeKinds, SingleGaugeEffectNames) {
    struct Case {
        std::int32_t kind;
        const char* suffix;
        const char* name;
    };
    // Kinds 21 and 24 have table entries but no effect, so the lookup succeeds and their suffix
    // and name are empty.
    const Case cases[] = {
        {0, "Pace", "Pace"},
        {3, "StrideLength", "Stride Length"},
        {7, "GroundContactTimePercent", "Ground Contact Time %"},
        {8, "GroundContactTimeBalance", "Ground Contact Balance"},
        {12, "FormPower", "Stryd Form Power"},
        {14, "LegSpringStiffness", "Stryd Leg Spring Stiffness"},
        {21, "", ""},
        {22, "DistanceProgress", "Distance Progress"},
        {24, "", ""},
        {25, "FootpodPower", "Stryd Power"},
    };
    for (const Case& c : cases) {
        const GaugeKindFacts* facts = gauge_kind_facts(c.kind);
        ASSERT_NE(facts, nullptr) << c.kind;
        EXPECT_EQ(facts->effect_suffix, c.suffix) << c.kind;
        EXPECT_EQ(facts->effect_name, c.name) << c.kind;
    }
    // -1 and 26 lie just outside both ends of the table: gauge_kind_facts gives null and
    // gauge_kind_key gives an empty key.
    for (std::int32_t kind : {-1, 26}) {
        EXPECT_EQ(gauge_kind_facts(kind), nullptr) << kind;
        EXPECT_EQ(gauge_kind_key(kind), "") << kind;
    }
}

TEST(GaugeKinds, EffectOrderListsEveryKindWithAnEffectOnce) {
    // The order is not numeric: 4 comes before 3 and 22 before 19, and 21 and 24 are left out,
    // which leaves 24 kinds.
    const std::vector<std::int32_t> expected{0,  1,  2,  4,  3,  5,  6,  7,  8,  9,  10, 11,
                                             12, 13, 14, 15, 16, 17, 18, 22, 19, 20, 23, 25};
    EXPECT_EQ(std::vector<std::int32_t>(kGaugeEffectOrder.begin(), kGaugeEffectOrder.end()),
              expected);
    std::set<std::string_view> suffixes;
    for (const GaugeKindFacts& facts : kGaugeKinds) {
        if (!facts.effect_suffix.empty()) {
            suffixes.insert(facts.effect_suffix);
        }
    }
    // Counting distinct non-empty suffixes rather than entries checks that no two kinds share a
    // suffix, and that the count matches the 24 kinds in the order.
    EXPECT_EQ(suffixes.size(), 24u);
}

TEST(GaugeKinds, UnitSystemsDecimalPlacesAndElementCaptions) {
    std::set<std::int32_t> unit_systems;
    std::set<std::int32_t> decimal_choices;
    for (const GaugeKindFacts& facts : kGaugeKinds) {
        if (facts.unit_system) {
            unit_systems.insert(facts.kind);
        }
        // A negative decimals value means the kind offers no decimal-places choice.
        if (facts.decimals >= 0) {
            decimal_choices.insert(facts.kind);
        }
    }
    EXPECT_EQ(unit_systems, (std::set<std::int32_t>{0, 1, 18, 20, 22}));
    EXPECT_EQ(decimal_choices,
              (std::set<std::int32_t>{1, 3, 5, 6, 7, 8, 9, 10, 11, 14, 15, 18, 20}));
    EXPECT_EQ(kGaugeKinds[kGaugeClockTime].elements,
              (ElementCaptions{"Label", "Clock Time", "AM/PM"}));
    EXPECT_EQ(kGaugeKinds[kGaugeTopProgress].elements,
              (ElementCaptions{"Start Distance", "Current Distance", "Total Distance"}));
    EXPECT_EQ(kGaugeKinds[kGaugeWeather].elements,
              (ElementCaptions{"Weather Title", "Temperature", "Weather Detail"}));
    // Speed has no captions of its own and uses the shared plain set.
    EXPECT_EQ(kGaugeKinds[kGaugeSpeed].elements, kPlainElements);
}

TEST(GaugeKinds, TextFormatsNameTheirMember) {
    // A fixed or whole value shows the one member its single field guards.
    for (const GaugeKindFacts& facts : kGaugeKinds) {
        if (facts.format == GaugeValueFormat::fixed) {
            EXPECT_NE(facts.real, nullptr) << facts.key;
        }
        if (facts.format == GaugeValueFormat::whole) {
            EXPECT_NE(facts.whole, nullptr) << facts.key;
        }
        if (facts.format == GaugeValueFormat::fixed || facts.format == GaugeValueFormat::whole) {
            // fields is a bit mask, and exactly one set bit means the shown value comes from a
            // single guarded member.
            EXPECT_EQ(std::popcount(facts.fields), 1) << facts.key;
        }
        // Every kind with a text format uses the text drawer, and no kind without one does.
        EXPECT_EQ(facts.format != GaugeValueFormat::none, facts.drawer == GaugeDrawer::text)
            << facts.key;
    }
}

TEST(RenderStatus, EveryStatusHasItsOwnName) {
    std::set<std::string_view> names;
    // Walks every status from kRenderOk to kRenderMaskMemory. Six distinct names mean no two
    // statuses share a name and none of them falls back to "unknown", while the code 6 just past
    // the range does.
    for (std::int32_t status = kRenderOk; status <= kRenderMaskMemory; ++status) {
        names.insert(render_status_name(static_cast<RenderStatus>(status)));
    }
    EXPECT_EQ(names.size(), 6u);
    EXPECT_FALSE(names.contains("unknown"));
    EXPECT_EQ(render_status_name(kRenderAborted), "aborted");
    EXPECT_EQ(render_status_name(static_cast<RenderStatus>(6)), "unknown");
}

} // namespace
} // namespace vtc
