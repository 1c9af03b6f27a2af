/*
 * Keeps a series of telemetry samples as a vector of elapsed times beside one flat byte buffer of
 * fixed-size rows. Each row is a header holding a 32-bit presence mask and a flag byte, followed
 * by one slot per member in use. A slot is either wide, holding the member's own 4- or 8-byte
 * value, or indexed, holding a 2-byte index into that member's Table of distinct values; weather
 * texts take a 4-byte index into a shared list. Storing a member the layout lacks, or one whose
 * table stops paying off, goes through relayout, which rebuilds every row. freeze drops the lookup
 * structures once writing is done, and index_of rebuilds them if values are stored later.
 */
#include "core/series/sample_store.h"

#include <algorithm>
#include <bit>
#include <numeric>

namespace vtc {
namespace {

// The weather text rides in the rows as a 4-byte index into the store's list of texts.
constexpr unsigned kText = kMemberCount;

// Members whose values repeat take a table index; the others hold their value.
constexpr bool kIndexedByDefault[kMemberCount] = {
    true,  // ground_contact_time_start
    false, // clock_time
    false, // latitude
    false, // longitude
    true,  // altitude
    true,  // unsmoothed_altitude
    true,  // resume_count
    true,  // elevation_gain
    true,  // heart_rate
    true,  // cadence
    false, // distance
    true,  // speed
    true,  // power
    true,  // footpod_power
    false, // calories
    true,  // vertical_oscillation
    true,  // ground_contact_time
    true,  // ground_contact_time_percent
    true,  // ground_contact_time_balance
    true,  // vertical_ratio
    true,  // respiration_rate
    true,  // step_speed_loss
    true,  // form_power
    true,  // air_power
    true,  // leg_spring_stiffness
    true,  // stride_length
    true,  // temperature
    true,  // weather_value_1
    true,  // weather_value_2
};

// Bytes of a member's own value: 4 for the 32-bit integers, 8 for the rest.
constexpr uint8_t value_width(unsigned member) {
    switch (member) {
    case kHeartRate:
    case kCadence:
    case kPower:
    case kFootpodPower:
    case kFormPower:
    case kAirPower:
    case kTemperature:
    case kWeatherValue1:
    case kWeatherValue2:
    case kText:
        return 4;
    default:
        return 8;
    }
}

// An indexed member that needs the hash for at least half of its first rows holds its values.
constexpr size_t kEarlyRows = 16384;
constexpr uint32_t kEarlyHashes = 256;

// A value of `width` bytes (4 or 8) from its bits.
void write_bits(unsigned char* to, uint64_t bits, uint8_t width) {
    if (width == 8) {
        std::memcpy(to, &bits, 8);
    } else {
        const auto narrow = static_cast<uint32_t>(bits);
        std::memcpy(to, &narrow, 4);
    }
}

// Fibonacci hashing: the table index comes from the high bits of the product.
uint64_t mix(uint64_t bits) {
    // The shift keeps the top 24 bits, and callers mask them down to the table size, which is at
    // most 2^18 slots for 65536 values.
    return (bits * 0x9E3779B97F4A7C15ull) >> 40;
}

} // namespace

// Returns the 16-bit index of bits, appending the value when it is new. It tries in turn the last
// hit, a direct array for values below kSmallValues, and a linear-probing hash. It yields nullopt
// only when the value is absent and the table already holds 65536 values.
std::optional<uint16_t> SampleStore::Table::index_of(uint64_t bits) {
    if (last_index != kNoIndex && last_bits == bits) {
        return static_cast<uint16_t>(last_index);
    }
    if (bits < kSmallValues) {
        if (small.empty()) {
            // Built lazily on first use, and again after freeze empties it; entries store index +
            // 1 so that 0 marks an absent value.
            small.assign(kSmallValues, 0);
            for (uint32_t k = 0; k < values.size(); ++k) {
                if (values[k] < kSmallValues) {
                    small[values[k]] = static_cast<uint16_t>(k + 1);
                }
            }
        }
        // A small value that is not yet known falls through to the hash, so it is counted and can
        // be appended there.
        if (small[bits] != 0) {
            last_bits = bits;
            last_index = small[bits] - 1u;
            return static_cast<uint16_t>(last_index);
        }
    }
    // hashed counts every call that misses both the last-hit cache and the small array, found
    // values included; store compares it with the row count.
    ++hashed;
    // Keeps the table at most half full after this insertion, and an empty lookup, whether fresh
    // or frozen, also lands here. For example 31 values need 64 slots, while 32 values need 66 and
    // get 128.
    if (lookup.size() < 2 * (values.size() + 1)) {
        // Rebuilt from the values after a freeze, and grown before it gets crowded.
        size_t n = 64;
        while (n < 2 * (values.size() + 1)) {
            n *= 2;
        }
        std::vector<Entry> grown(n);
        const size_t mask = n - 1;
        for (uint32_t k = 0; k < values.size(); ++k) {
            size_t h = mix(values[k]) & mask;
            // Probing always ends, because at least half the slots are empty.
            while (grown[h].index != kNoIndex) {
                h = (h + 1) & mask;
            }
            grown[h] = Entry{values[k], k};
        }
        lookup = std::move(grown);
    }
    const size_t mask = lookup.size() - 1;
    size_t h = mix(bits) & mask;
    while (lookup[h].index != kNoIndex) {
        if (lookup[h].bits == bits) {
            last_bits = bits;
            last_index = lookup[h].index;
            return static_cast<uint16_t>(last_index);
        }
        h = (h + 1) & mask;
    }
    // A 16-bit index stops at 65535, so a 65537th value has no index.
    if (values.size() == 65536) {
        return std::nullopt;
    }
    const auto k = static_cast<uint32_t>(values.size());
    values.push_back(bits);
    lookup[h] = Entry{bits, k};
    // Keeps an already built small array in step; an unbuilt one is filled from values when first
    // needed.
    if (bits < kSmallValues && !small.empty()) {
        small[bits] = static_cast<uint16_t>(k + 1);
    }
    last_bits = bits;
    last_index = k;
    return static_cast<uint16_t>(k);
}

SampleStore::SampleStore(const std::vector<TelemetrySample>& samples) {
    *this = samples;
}

SampleStore::SampleStore(std::initializer_list<TelemetrySample> samples) {
    *this = samples;
}

// Each sample goes through push_back, so the layout and tables grow as members appear.
SampleStore& SampleStore::operator=(const std::vector<TelemetrySample>& samples) {
    clear();
    reserve(samples.size());
    for (const TelemetrySample& s : samples) {
        push_back(s);
    }
    return *this;
}

SampleStore& SampleStore::operator=(std::initializer_list<TelemetrySample> samples) {
    clear();
    reserve(samples.size());
    for (const TelemetrySample& s : samples) {
        push_back(s);
    }
    return *this;
}

// reserved_ remembers the largest hint, so relayout can reserve the same row count under a new row
// size.
void SampleStore::reserve(size_t n) {
    reserved_ = std::max(reserved_, n);
    times_.reserve(n);
    rows_.reserve(n * row_size_);
}

// Also resets the layout, tables, texts and reserve hint.
void SampleStore::clear() {
    *this = SampleStore();
}

// Only shrinks, and table values and texts used only by the removed rows stay.
void SampleStore::truncate(size_t n) {
    if (n < size()) {
        times_.resize(n);
        rows_.resize(n * row_size_);
    }
}

// Byte 4 of the row header holds the flags.
void SampleStore::set_flag(size_t i, uint8_t flag, bool on) {
    unsigned char& f = row_data(i)[4];
    f = on ? (f | flag) : (f & ~flag);
}

// Sets a member in row i from its raw bits, first adding the member to the layout if no row has it
// yet.
void SampleStore::store(size_t i, unsigned member, uint64_t bits) {
    if (slots_[member].kind == kNone) {
        add_member(member);
    }
    if (slots_[member].kind == kIndexed) {
        Table& t = tables_[member];
        const std::optional<uint16_t> k = t.index_of(bits);
        // A full table without the value, or one where most samples bring a new value while
        // the rows are still few: from now on the member holds its values, as the hash costs
        // more than the bytes save.
        const bool crowded = size() <= kEarlyRows && t.hashed >= kEarlyHashes &&
                             2 * static_cast<size_t>(t.hashed) >= size();
        // Example: at 400 rows with hashed at 256, 512 >= 400 counts as crowded; beyond 16384 rows
        // only a full table widens the member. When crowded, the value index_of just appended is
        // discarded along with the table.
        if (k && !crowded) {
            unsigned char* r = row_data(i);
            std::memcpy(r + slots_[member].offset, &*k, 2);
            const uint32_t p = load_present(r) | (1u << member);
            std::memcpy(r, &p, 4);
            return;
        }
        // widen replaces rows_ and converts earlier rows to wide values, so the row pointer below
        // must be fetched after it.
        widen(member);
    }
    unsigned char* r = row_data(i);
    write_bits(r + slots_[member].offset, bits, slots_[member].width);
    const uint32_t p = load_present(r) | (1u << member);
    std::memcpy(r, &p, 4);
}

// Only the present bit is cleared; the slot bytes and any table entry stay.
void SampleStore::drop(size_t i, SampleMember m) {
    unsigned char* r = row_data(i);
    uint32_t p = load_present(r);
    p &= ~(1u << m);
    std::memcpy(r, &p, 4);
}

// Returns null when the row has no text, and otherwise the shared entry from texts_.
std::shared_ptr<const std::string> SampleStore::weather_text(size_t i) const {
    const unsigned char* r = row_data(i);
    if (!((load_present(r) >> kText) & 1u)) {
        return nullptr;
    }
    uint32_t k;
    std::memcpy(&k, r + slots_[kText].offset, 4);
    return texts_[k];
}

void SampleStore::set_weather_text(size_t i, std::shared_ptr<const std::string> text) {
    // A null text removes the text from the row.
    if (!text) {
        drop(i, static_cast<SampleMember>(kText));
        return;
    }
    if (slots_[kText].kind == kNone) {
        add_member(kText);
    }
    // Shared texts share one entry.
    const auto [it, added] =
        text_index_.try_emplace(text.get(), static_cast<uint32_t>(texts_.size()));
    // Entries are keyed by pointer, not content, so two distinct strings with equal text get
    // separate entries. texts_ keeps each keyed string alive, so its address cannot pass to
    // another string while it is a key.
    if (added) {
        texts_.push_back(std::move(text));
    }
    const uint32_t k = it->second;
    unsigned char* r = row_data(i);
    std::memcpy(r + slots_[kText].offset, &k, 4);
    const uint32_t p = load_present(r) | (1u << kText);
    std::memcpy(r, &p, 4);
}

// Adds every listed member the layout lacks in a single relayout, where store would do one per
// member; members already present keep their kind.
void SampleStore::prepare(std::initializer_list<SampleMember> members) {
    std::array<uint8_t, kMembers> kinds{};
    bool added = false;
    for (unsigned m = 0; m < kMembers; ++m) {
        kinds[m] = slots_[m].kind;
    }
    for (const SampleMember m : members) {
        if (kinds[m] == kNone) {
            kinds[m] = kIndexedByDefault[m] ? kIndexed : kWide;
            added = true;
        }
    }
    if (added) {
        relayout(kinds);
    }
}

void SampleStore::add_member(unsigned member) {
    std::array<uint8_t, kMembers> kinds{};
    for (unsigned m = 0; m < kMembers; ++m) {
        kinds[m] = slots_[m].kind;
    }
    // kText lies past the default table, so it is always wide.
    kinds[member] = member < kMemberCount && kIndexedByDefault[member] ? kIndexed : kWide;
    relayout(kinds);
}

void SampleStore::widen(unsigned member) {
    std::array<uint8_t, kMembers> kinds{};
    for (unsigned m = 0; m < kMembers; ++m) {
        kinds[m] = slots_[m].kind;
    }
    kinds[member] = kWide;
    relayout(kinds);
}

// Builds new slots from kinds, then copies every existing row into a fresh buffer of the new row
// size.
void SampleStore::relayout(const std::array<uint8_t, kMembers>& kinds) {
    std::array<Slot, kMembers> next{};
    size_t offset = kHeader;
    // Eight-byte values first, then four, then the indices, so that every slot stays aligned.
    for (const uint8_t width : {uint8_t{8}, uint8_t{4}, uint8_t{2}}) {
        for (unsigned m = 0; m < kMembers; ++m) {
            if (kinds[m] == kNone) {
                continue;
            }
            const uint8_t w = kinds[m] == kIndexed ? 2 : value_width(m);
            if (w != width) {
                continue;
            }
            next[m] = Slot{kinds[m], w, static_cast<uint16_t>(offset)};
            offset += w;
        }
    }
    // Rows are rounded up to 8 bytes so each one starts aligned; for example, slots ending at byte
    // 27 give 32-byte rows.
    const size_t row_size = (offset + 7) / 8 * 8;
    Rows rows;
    rows.reserve(std::max(reserved_, size()) * row_size);
    rows.resize(size() * row_size, 0);
    for (size_t i = 0; i < size(); ++i) {
        const unsigned char* from = row_data(i);
        unsigned char* to = rows.data() + i * row_size;
        // The header is copied whole; member bit positions never change, so the mask and flags
        // keep their meaning.
        std::memcpy(to, from, kHeader);
        const uint32_t p = load_present(from);
        for (unsigned m = 0; m < kMembers; ++m) {
            if (slots_[m].kind == kNone || !((p >> m) & 1u)) {
                continue;
            }
            // With an unchanged kind the bytes stay valid, since an index still refers to the same
            // table; otherwise the value is decoded from the old slot and written wide.
            if (next[m].kind == slots_[m].kind) {
                std::memcpy(to + next[m].offset, from + slots_[m].offset, next[m].width);
            } else {
                const uint64_t bits = load(m, from);
                write_bits(to + next[m].offset, bits, next[m].width);
            }
        }
    }
    // Tables are dropped only after the copy loop, which still reads the old slots and tables.
    for (unsigned m = 0; m < kMembers; ++m) {
        if (slots_[m].kind == kIndexed && next[m].kind == kWide) {
            tables_[m] = Table();
        }
    }
    slots_ = next;
    row_size_ = row_size;
    rows_ = std::move(rows);
}

TelemetrySample SampleStore::row(size_t i) const {
    TelemetrySample s;
    s.elapsed = times_[i];
    const unsigned char* r = row_data(i);
    const uint8_t f = r[4];
    s.gap = f & kGapFlag;
    s.synthetic = f & kSyntheticFlag;
    s.cycling = f & kCyclingFlag;
    const uint32_t p = load_present(r);
    // The text bit is masked off here and reported through weather_text instead.
    s.present = p & ((1u << kMemberCount) - 1);
    for_each_member([&](auto m) {
        if ((p >> m.bit) & 1u) {
            s.*(m.value) =
                from_bits<std::remove_reference_t<decltype(s.*(m.value))>>(load(m.bit, r));
        }
    });
    s.weather_text = weather_text(i);
    return s;
}

void SampleStore::set_row(size_t i, const TelemetrySample& s) {
    times_[i] = s.elapsed;
    unsigned char* r = row_data(i);
    // Zeroing clears every present bit, so members s lacks end up absent; each present member goes
    // through put and may change the layout.
    std::memset(r, 0, row_size_);
    r[4] = (s.gap ? kGapFlag : 0) | (s.synthetic ? kSyntheticFlag : 0) |
           (s.cycling ? kCyclingFlag : 0);
    for_each_member([&](auto m) {
        if (s.has(m.bit)) {
            put(i, m, s.*(m.value));
        }
    });
    set_weather_text(i, s.weather_text);
}

void SampleStore::push_empty(double elapsed) {
    times_.push_back(elapsed);
    // The new row has an empty presence mask.
    rows_.resize(rows_.size() + row_size_, 0);
}

void SampleStore::push_back(const TelemetrySample& s) {
    push_empty(s.elapsed);
    set_row(size() - 1, s);
}

void SampleStore::clear_row(size_t i) {
    std::memset(row_data(i), 0, row_size_);
}

void SampleStore::copy_row(size_t i, const SampleStore& from, size_t j) {
    // Within one store the raw bytes stay valid, because indices refer to the same tables. Across
    // stores the sample is decoded and then re-encoded into this store's tables.
    if (&from == this) {
        times_[i] = times_[j];
        std::memmove(row_data(i), row_data(j), row_size_);
        return;
    }
    set_row(i, from.row(j));
}

// i may be at most the old size. With old size 4 and i = 2, rows 2 and 3 move to 3 and 4, then
// set_row fills row 2.
void SampleStore::insert(size_t i, const TelemetrySample& s) {
    push_empty(s.elapsed);
    const size_t n = size();
    std::memmove(row_data(i + 1), row_data(i), (n - 1 - i) * row_size_);
    std::memmove(times_.data() + i + 1, times_.data() + i, (n - 1 - i) * sizeof(double));
    set_row(i, s);
}

// Empties this store and adopts the slots, tables and texts of from, so later push_copy calls can
// append raw rows while the slots match.
void SampleStore::copy_layout(const SampleStore& from) {
    clear();
    slots_ = from.slots_;
    tables_ = from.tables_;
    texts_ = from.texts_;
    text_index_ = from.text_index_;
    row_size_ = from.row_size_;
}

void SampleStore::push_copy(const SampleStore& from, size_t j) {
    // When the row size or any slot differs, the sample is decoded and re-encoded instead of
    // copied.
    if (row_size_ != from.row_size_ ||
        std::memcmp(slots_.data(), from.slots_.data(), sizeof slots_) != 0) {
        push_back(from.row(j));
        return;
    }
    // Same slots, and both tables only ever grew from the same start: the indices agree.
    times_.push_back(from.times_[j]);
    const unsigned char* r = from.row_data(j);
    rows_.insert(rows_.end(), r, r + row_size_);
}

void SampleStore::move_row(size_t to, size_t from) {
    times_[to] = times_[from];
    std::memcpy(row_data(to), row_data(from), row_size_);
}

// Orders by elapsed time, then by clock time when both rows have it. A row without clock time
// comes first; two rows without it compare equal, so stable_sort keeps their order.
bool SampleStore::before(size_t a, size_t b) const {
    if (times_[a] != times_[b]) {
        return times_[a] < times_[b];
    }
    const bool ca = has(a, kClockTime);
    const bool cb = has(b, kClockTime);
    if (ca && cb) {
        return value(a, field::clock_time) < value(b, field::clock_time);
    }
    return !ca && cb;
}

void SampleStore::sort() {
    bool sorted = true;
    // Rows already in order cost one pass and no copying.
    for (size_t i = 1; i < size() && sorted; ++i) {
        sorted = !before(i, i - 1);
    }
    if (sorted) {
        return;
    }
    // order[k] names the row that belongs at position k; indices are 32-bit.
    std::vector<uint32_t> order(size());
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(),
                     [this](uint32_t a, uint32_t b) { return before(a, b); });
    // Applies the permutation in place, one cycle at a time, through one spare row.
    std::vector<unsigned char> spare(row_size_);
    std::vector<char> done(size(), 0);
    // Example: with order [2, 0, 1], row 0 goes to the spare, row 2 moves to 0, row 1 moves to 2,
    // and the spare fills 1.
    for (size_t start = 0; start < size(); ++start) {
        if (done[start] || order[start] == start) {
            continue;
        }
        const double t = times_[start];
        std::memcpy(spare.data(), row_data(start), row_size_);
        size_t at = start;
        while (true) {
            done[at] = 1;
            const size_t from = order[at];
            if (from == start) {
                times_[at] = t;
                std::memcpy(row_data(at), spare.data(), row_size_);
                break;
            }
            move_row(at, from);
            at = from;
        }
    }
}

// Keeps the first row of each run of equal times, comparing against the last kept row. Only
// adjacent runs merge, so the store should be sorted first; times 1, 1, 2, 2, 3 keep three rows.
void SampleStore::unique_times() {
    if (size() < 2) {
        return;
    }
    size_t out = 1;
    for (size_t i = 1; i < size(); ++i) {
        if (times_[i] != times_[out - 1]) {
            if (out != i) {
                move_row(out, i);
            }
            ++out;
        }
    }
    truncate(out);
}

// Drops the hashes, small arrays, last-hit caches and text map, while the tables keep their
// values. Clearing reserved_ stops later relayouts from reserving for the old hint.
void SampleStore::freeze() {
    for (Table& t : tables_) {
        std::vector<Entry>().swap(t.lookup);
        std::vector<uint16_t>().swap(t.small);
        t.values.shrink_to_fit();
        t.last_index = kNoIndex;
    }
    std::unordered_map<const std::string*, uint32_t>().swap(text_index_);
    reserved_ = 0;
    // Shrinking copies; a few spare rows are not worth a second copy of a day's samples.
    if (times_.capacity() - times_.size() > times_.size() / 8) {
        times_.shrink_to_fit();
        rows_.shrink_to_fit();
    }
}

} // namespace vtc
