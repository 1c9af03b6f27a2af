// The stored samples of a series: one compact row per sample, sized for a day of 1 Hz data.
#pragma once

#include "core/force_inline.h"
#include "core/series/telemetry_sample.h"
#include "platform/system/large_pages.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace vtc {

// For the store's two large arrays, which are read at random: blocks of a large page or more
// are mapped on their own with large pages, smaller ones come from the heap.
template <class T>
struct LargeArrayAllocator {
    using value_type = T;
    LargeArrayAllocator() = default;
    template <class U>
    LargeArrayAllocator(const LargeArrayAllocator<U>&) noexcept {}

    T* allocate(size_t n) {
        if (n > std::numeric_limits<size_t>::max() / sizeof(T)) {
            throw std::bad_array_new_length();
        }
        if (n * sizeof(T) < platform::kLargePage) {
            return std::allocator<T>().allocate(n);
        }
        void* block = platform::map_large_block(n * sizeof(T));
        if (block == nullptr) {
            throw std::bad_alloc();
        }
        return static_cast<T*>(block);
    }
    void deallocate(T* p, size_t n) noexcept {
        if (n * sizeof(T) < platform::kLargePage) {
            std::allocator<T>().deallocate(p, n);
        } else {
            platform::release_large_block(p, n * sizeof(T));
        }
    }
    template <class U>
    bool operator==(const LargeArrayAllocator<U>&) const noexcept {
        return true;
    }
};

// Rows hold the presence bits, the flags and one slot per member that any sample carries.
// A slot holds the value itself (8 bytes, or 4 for an integer member) or, for members whose
// values repeat (sensor readings), a 2-byte index into that member's table of distinct values.
// Values come back bit for bit as they were put. Elapsed times live in their own array, so a
// search by time reads 8 of them per cache line.
class SampleStore {
public:
    SampleStore() = default;
    SampleStore(const std::vector<TelemetrySample>& samples);
    SampleStore(std::initializer_list<TelemetrySample> samples);
    SampleStore& operator=(const std::vector<TelemetrySample>& samples);
    SampleStore& operator=(std::initializer_list<TelemetrySample> samples);

    size_t size() const { return times_.size(); }
    bool empty() const { return times_.empty(); }
    void reserve(size_t n);
    void clear();
    // Drops the samples from index n on.
    void truncate(size_t n);

    const double* times() const { return times_.data(); }
    double elapsed(size_t i) const { return times_[i]; }
    void set_elapsed(size_t i, double t) { times_[i] = t; }

    uint32_t present(size_t i) const { return load_present(row_data(i)); }
    bool has(size_t i, SampleMember m) const { return (present(i) >> m) & 1u; }
    bool gap(size_t i) const { return flags(i) & kGapFlag; }
    bool synthetic(size_t i) const { return flags(i) & kSyntheticFlag; }
    bool cycling(size_t i) const { return flags(i) & kCyclingFlag; }
    void set_gap(size_t i, bool on) { set_flag(i, kGapFlag, on); }
    void set_synthetic(size_t i, bool on) { set_flag(i, kSyntheticFlag, on); }
    void set_cycling(size_t i, bool on) { set_flag(i, kCyclingFlag, on); }

    // The value when present, else the member type's zero.
    template <class T>
    T value(size_t i, Member<T> m) const {
        const unsigned char* r = row_data(i);
        return (load_present(r) >> m.bit) & 1u ? from_bits<T>(load(m.bit, r)) : T{};
    }
    // The value of a member that row i carries.
    template <class T>
    T stored(size_t i, Member<T> m) const {
        return from_bits<T>(load(m.bit, row_data(i)));
    }
    // The same from the row's data (row_data).
    template <class T>
    VTC_ALWAYS_INLINE T stored_in(const unsigned char* r, Member<T> m) const {
        // A member's own value is as wide as its type, so only the slot's kind is read.
        const Slot& s = slots_[m.bit];
        if (s.kind == kIndexed) {
            uint16_t k;
            std::memcpy(&k, r + s.offset, 2);
            return from_bits<T>(tables_[m.bit].values[k]);
        }
        T v;
        std::memcpy(&v, r + s.offset, sizeof v);
        return v;
    }
    template <class T>
    std::optional<T> get(size_t i, Member<T> m) const {
        const unsigned char* r = row_data(i);
        if (!((load_present(r) >> m.bit) & 1u)) {
            return std::nullopt;
        }
        return from_bits<T>(load(m.bit, r));
    }
    template <class T>
    void put(size_t i, Member<T> m, T v) {
        const Slot s = slots_[m.bit];
        if (s.kind == kWide) {
            // A member's own value is as wide as its type.
            unsigned char* r = row_data(i);
            std::memcpy(r + s.offset, &v, sizeof v);
            mark(r, m.bit);
            return;
        }
        if (s.kind == kIndexed) {
            const uint64_t bits = to_bits(v);
            Table& t = tables_[m.bit];
            uint32_t index = kNoIndex;
            if (t.last_index != kNoIndex && t.last_bits == bits) {
                index = t.last_index;
            } else if (bits < kSmallValues && !t.small.empty() && t.small[bits] != 0) {
                index = t.small[bits] - 1u;
            }
            if (index != kNoIndex) {
                unsigned char* r = row_data(i);
                const auto k = static_cast<uint16_t>(index);
                std::memcpy(r + s.offset, &k, 2);
                mark(r, m.bit);
                return;
            }
        }
        store(i, m.bit, to_bits(v));
    }
    template <class T>
    void assign(size_t i, Member<T> m, std::optional<T> v) {
        if (v) {
            put(i, m, *v);
        } else {
            drop(i, m.bit);
        }
    }
    template <class T>
    void drop(size_t i, Member<T> m) {
        drop(i, m.bit);
    }
    void drop(size_t i, SampleMember m);
    // Gives the members their slots now, while the rows are few, rather than when a value first
    // comes: adding a slot rewrites every row.
    void prepare(std::initializer_list<SampleMember> members);
    std::shared_ptr<const std::string> weather_text(size_t i) const;
    void set_weather_text(size_t i, std::shared_ptr<const std::string> text);

    // The whole sample, decoded; and the whole sample written over row i.
    TelemetrySample row(size_t i) const;
    void set_row(size_t i, const TelemetrySample& s);
    void push_back(const TelemetrySample& s);
    // Appends an empty sample at the given time.
    void push_empty(double elapsed);
    // Row i becomes an empty sample that keeps its time.
    void clear_row(size_t i);
    // Copies row j of another store (or this one) over row i.
    void copy_row(size_t i, const SampleStore& from, size_t j);
    // Inserts a sample before index i.
    void insert(size_t i, const TelemetrySample& s);
    // Takes over another store's layout and value tables (not its samples), so that its rows
    // can be appended as they are.
    void copy_layout(const SampleStore& from);
    // Appends row j of a store whose layout this one took over (decoding it otherwise).
    void push_copy(const SampleStore& from, size_t j);

    TelemetrySample front() const { return row(0); }
    TelemetrySample back() const { return row(size() - 1); }
    TelemetrySample operator[](size_t i) const { return row(i); }

    // Stable sort in sample order (elapsed, then clock time with a missing clock first).
    void sort();
    bool before(size_t a, size_t b) const;
    // Keeps the first of each run of equal times.
    void unique_times();
    // Keeps the samples for which keep(i) holds, in order.
    template <class Keep>
    void retain(Keep keep) {
        size_t out = 0;
        for (size_t i = 0; i < size(); ++i) {
            if (keep(i)) {
                if (out != i) {
                    move_row(out, i);
                }
                ++out;
            }
        }
        truncate(out);
    }

    // The raw row for readers that decode members themselves (the sample export).
    struct Slot {
        uint8_t kind = 0; // kNone, kWide or kIndexed
        uint8_t width = 0;
        uint16_t offset = 0;
    };
    static constexpr uint8_t kNone = 0;
    static constexpr uint8_t kWide = 1;
    static constexpr uint8_t kIndexed = 2;
    const Slot& slot(SampleMember m) const { return slots_[m]; }
    const uint64_t* table(SampleMember m) const { return tables_[m].values.data(); }
    size_t table_size(SampleMember m) const { return tables_[m].values.size(); }
    const unsigned char* row_data(size_t i) const { return rows_.data() + i * row_size_; }
    size_t row_size() const { return row_size_; }
    // Asks the processor for rows i and i + 1 ahead of reading them.
    void prefetch_pair(size_t i) const {
#if defined(__GNUC__) || defined(__clang__)
        if (i + 1 < size()) {
            // A prefetch never faults, so the four lines that most pairs fit in go without a
            // test; longer pairs take the rest in a loop.
            const unsigned char* r = row_data(i);
            const unsigned char* last = r + 2 * row_size_ - 1;
            __builtin_prefetch(r);
            __builtin_prefetch(r + 64);
            __builtin_prefetch(r + 128);
            __builtin_prefetch(r + 192);
            for (r += 256; r < last; r += 64) {
                __builtin_prefetch(r);
                // A use of r that GCC cannot drop: else GCC 12 drops the loop's prefetches.
                __asm__ volatile("" : : "r"(r));
            }
            __builtin_prefetch(last);
        }
#else
        (void)i;
#endif
    }
    uint64_t bits(size_t i, SampleMember m) const {
        return load(m, row_data(i));
    }

    // Releases what only writing needs (the encoders' lookup tables and spare capacity).
    void freeze();

    static uint32_t load_present(const unsigned char* r) {
        uint32_t p;
        std::memcpy(&p, r, 4);
        return p;
    }

private:
    static constexpr uint8_t kGapFlag = 1;
    static constexpr uint8_t kSyntheticFlag = 2;
    static constexpr uint8_t kCyclingFlag = 4;
    static constexpr size_t kHeader = 8; // presence (4), flags (1), padding
    static constexpr size_t kMembers = 32;

    static constexpr uint32_t kNoIndex = 0xFFFFFFFFu;
    struct Entry {
        uint64_t bits = 0;
        uint32_t index = kNoIndex;
    };
    // Small values (the integer members' usual ones) find their index in a direct table.
    static constexpr uint64_t kSmallValues = 2048;
    struct Table {
        std::vector<uint64_t> values;
        std::vector<Entry> lookup;   // open addressing over the values, for writing
        std::vector<uint16_t> small; // index + 1 of the values below kSmallValues, 0 when new
        uint64_t last_bits = 0;
        uint32_t last_index = kNoIndex;
        uint32_t hashed = 0; // lookups that needed the hash
        // The index of the value, added when new; none when the table is full.
        std::optional<uint16_t> index_of(uint64_t bits);
    };

    static void mark(unsigned char* r, unsigned member) {
        uint32_t p;
        std::memcpy(&p, r, 4);
        p |= 1u << member;
        std::memcpy(r, &p, 4);
    }

    template <class T>
    static uint64_t to_bits(T v) {
        if constexpr (std::is_same_v<T, double>) {
            uint64_t b;
            std::memcpy(&b, &v, 8);
            return b;
        } else if constexpr (std::is_same_v<T, int32_t>) {
            return static_cast<uint32_t>(v);
        } else {
            return static_cast<uint64_t>(v);
        }
    }
    template <class T>
    static T from_bits(uint64_t b) {
        if constexpr (std::is_same_v<T, double>) {
            double v;
            std::memcpy(&v, &b, 8);
            return v;
        } else if constexpr (std::is_same_v<T, int32_t>) {
            return static_cast<int32_t>(static_cast<uint32_t>(b));
        } else {
            return static_cast<T>(b);
        }
    }

    unsigned char* row_data(size_t i) {
        return rows_.data() + i * row_size_;
    }
    uint8_t flags(size_t i) const {
        return row_data(i)[4];
    }
    void set_flag(size_t i, uint8_t flag, bool on);
    VTC_ALWAYS_INLINE uint64_t load(unsigned member, const unsigned char* r) const {
        const Slot& s = slots_[member];
        if (s.kind == kIndexed) {
            uint16_t k;
            std::memcpy(&k, r + s.offset, 2);
            return tables_[member].values[k];
        }
        if (s.width == 8) {
            uint64_t b;
            std::memcpy(&b, r + s.offset, 8);
            return b;
        }
        uint32_t b;
        std::memcpy(&b, r + s.offset, 4);
        return b;
    }
    void store(size_t i, unsigned member, uint64_t bits);
    void add_member(unsigned member);
    void widen(unsigned member);
    // Lays the rows out again with the given slot kinds.
    void relayout(const std::array<uint8_t, kMembers>& kinds);
    void move_row(size_t to, size_t from);

    using Rows = std::vector<unsigned char, LargeArrayAllocator<unsigned char>>;

    std::array<Slot, kMembers> slots_{};
    std::array<Table, kMembers> tables_;
    std::vector<std::shared_ptr<const std::string>> texts_;
    std::unordered_map<const std::string*, uint32_t> text_index_;
    size_t row_size_ = kHeader;
    size_t reserved_ = 0;
    std::vector<double, LargeArrayAllocator<double>> times_;
    Rows rows_;
};

} // namespace vtc
