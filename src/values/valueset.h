// Sets of values a machine fills and probes: the values an `in` subquery produced, and the values
// a distinct aggregate has already taken in. Nothing ever walks a set in order, so both kinds
// are hash sets; texts are copied into an arena the set owns.
#pragma once

#include <absl/container/flat_hash_set.h>
#include <absl/hash/hash.h>
#include <absl/strings/string_view.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "base/dat.h"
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

// Texts by their bytes up to the first NUL, as strcmp sees them; a null value is the empty text.
class stringSet final : public virtualSet {
public:
    bool contains(dat& d) override;
    bool insert(dat& d) override;
    size_t size() const override { return texts.size(); }

private:
    absl::flat_hash_set<std::string_view, textHash> texts; // each views a text of `store`
    textArena store;
};

// The set for a value-set kind: 0 numbers, any other texts.
std::unique_ptr<virtualSet> makeValueSet(int kind);
