// Sets of values a machine fills and probes: the values an `in` subquery produced, and the values
// a distinct aggregate has already taken in. Nothing ever walks a set in order, so both kinds
// are hash sets; texts are copied into an arena the set owns.
#pragma once

#include <absl/container/flat_hash_set.h>
#include <absl/hash/hash.h>
#include <absl/strings/string_view.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "base/dat.h"
#include "platform/pages.h"
#include "values/textarena.h"

// The hash of a text's bytes. The library's string hash takes its own string view; handed a
// std::string_view it falls back to the standard library's hash, at twice the instructions.
struct textHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return absl::HashOf(absl::string_view(s.data(), s.size())); }
};

class virtualSet {
public:
    virtual ~virtualSet() = default;
    // Whether the value is in the set. A text set consumes its argument: a text the argument
    // owned is released and the argument becomes null.
    virtual bool contains(dat& d) = 0;
    // Adds the value unless an equal one is there; true when it was added. The argument is
    // left as it is: a set keeps copies, and a duplicate never touches the value's text.
    virtual bool insert(dat& d) = 0;
    virtual size_t size() const = 0;
};

// Ints, floats, dates and durations by their 64-bit payload. A float is one value whatever its
// zero's sign or its NaN's bits; null is a value of its own, equal to no number.
class numericSet final : public virtualSet {
public:
    bool contains(dat& d) override;
    bool insert(dat& d) override;
    size_t size() const override { return keys.size() + (hasNull ? 1 : 0); }

private:
    absl::flat_hash_set<int64_t> keys;
    bool hasNull = false;
};

// Texts by the bytes comparisons read (comparedText); a null value is the empty text.
class stringSet final : public virtualSet {
public:
    bool contains(dat& d) override;
    bool insert(dat& d) override;
    size_t size() const override { return texts.size(); }

private:
    absl::flat_hash_set<std::string_view, textHash> texts; // each views a text of `store`
    textArena store;
};

// Ints that lie close together, one bit each from the least: a probe is a subtraction, a bound
// check and a bit test, where a hash set would hash and search.
class denseIntSet {
public:
    // Takes `values` when their span is small for their number (a bit map of at most 64 KiB, or
    // of 16 bytes a value); false, and the set stays empty, when it is not.
    bool build(const std::vector<int64_t>& values);
    bool empty() const { return bits.empty(); }
    bool contains(int64_t v) const {
        const uint64_t k = uint64_t(v) - uint64_t(low);
        return k < span && ((bits[size_t(k >> 6)] >> (k & 63)) & 1) != 0;
    }

private:
    int64_t low = 0;            // the least value: bit 0
    uint64_t span = 0;          // bits from low on that may be set
    std::vector<uint64_t> bits;
};

// The key of a non-null number in a set of numbers: its payload, one for every NaN and for both
// zeros.
int64_t numberKey(const dat& d);

// The first few numbers of a set that holds few, kept where their owner keeps its other data
// (a group's node), so that most sets of a grouped query take no lookup in a shared table.
struct smallNumberSet {
    static constexpr int capacity = 3;
    int64_t count;              // numbers held, up to capacity
    int64_t keys[capacity];     // their numberKey values

    enum result { ADDED, THERE, FULL };
    // Adds the key unless it is there; FULL when it is not there and there is no room.
    result insert(int64_t key) {
        for (int64_t i = 0; i < count; ++i)
            if (keys[i] == key) return THERE;
        if (count == capacity) return FULL;
        keys[count++] = key;
        return ADDED;
    }
};
static_assert(sizeof(smallNumberSet) == 32);

// Many sets of one kind in one table, each named by a 64-bit number: the sets of the groups of a
// grouped query, of which there may be millions, each holding a few values. A value is in a set
// exactly when the numericSet or stringSet of that kind would hold it.
class keyedValueSet {
public:
    explicit keyedValueSet(int kind) : texts(kind != 0) {}
    // Adds the value to set `set` unless an equal one is there; true when it was added. The
    // value is left as it is.
    bool insert(uint64_t set, const dat& d);

private:
    using number = std::pair<uint64_t, int64_t>;      // set, key of the number
    using text = std::pair<uint64_t, std::string_view>; // set, a text of `store`
    struct textHash {
        size_t operator()(const text& t) const {
            return absl::HashOf(t.first, absl::string_view(t.second.data(), t.second.size()));
        }
    };

    // Tables of millions of values grow in large pages.
    template <class T, class Hash = absl::Hash<T>>
    using table = absl::flat_hash_set<T, Hash, std::equal_to<T>, termos::largeAllocator<T>>;
    bool texts;                                       // the kind: texts, else numbers
    table<number> numbers;
    table<uint64_t> nulls;                            // the sets of numbers that hold null
    table<text, textHash> textValues;
    textArena store;
};

// The set for a value-set kind: 0 numbers, any other texts.
std::unique_ptr<virtualSet> makeValueSet(int kind);
