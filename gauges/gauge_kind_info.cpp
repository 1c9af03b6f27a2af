/*
 * Maps a gauge kind to its effect's identifier and display name from the gauge kind table.
 * Identifiers are built once, on first use. Each is kVelotraceIdentifier, a dot and the kind's
 * effect suffix, kept in a static array indexed by kind.
 */
#include <array>
#include <string>

#include "effect_services/host/effect_factory.h"
#include "gauges/gauge_factory.h"
#include "render/records/gauge_kinds.h"

namespace vtc {

namespace {

// The identifiers, built once; empty for a kind without an effect.
const std::array<std::string, kGaugeKindCount>& gauge_identifiers() {
    // Kinds with an empty effect suffix keep an empty string in their slot.
    static const std::array<std::string, kGaugeKindCount> identifiers = [] {
        std::array<std::string, kGaugeKindCount> ids;
        for (const GaugeKindFacts& facts : kGaugeKinds) {
            if (!facts.effect_suffix.empty()) {
                ids[static_cast<std::size_t>(facts.kind)] =
                    std::string(kVelotraceIdentifier) + "." + std::string(facts.effect_suffix);
            }
        }
        return ids;
    }();
    return identifiers;
}

} // namespace

GaugeKindInfo gauge_kind_info(GaugeKind kind) {
    const GaugeKindFacts* facts = gauge_kind_facts(kind);
    // A kind with no table row, or one with no suffix, yields an empty GaugeKindInfo.
    if (facts == nullptr || facts->effect_suffix.empty()) {
        return {};
    }
    // The identifier view points into the static array, so it stays valid for the program's life.
    return {gauge_identifiers()[static_cast<std::size_t>(kind)], facts->effect_name};
}

} // namespace vtc
