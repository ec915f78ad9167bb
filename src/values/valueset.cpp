// The value sets of the machine.
#include "values/valueset.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "values/comparers.h"

namespace {

std::string_view textOf(const dat& d) {
    if (d.type() != T_STRING || d.u.s == nullptr) return {};
    return comparedText(d.u.s);
}

} // namespace

// The payload alone would keep -0.0 apart from 0.0 and one NaN apart from another.
int64_t numberKey(const dat& d) {
    if (d.type() == T_FLOAT) {
        if (d.u.f == 0.0) return 0;
        if (std::isnan(d.u.f)) {
            datunion nan;
            nan.f = std::numeric_limits<double>::quiet_NaN();
            return nan.i;
        }
    }
    return d.u.i;
}

bool numericSet::contains(dat& d) { return d.isnull() ? hasNull : keys.contains(numberKey(d)); }

bool numericSet::insert(dat& d) {
    if (!d.isnull()) return keys.insert(numberKey(d)).second;
    if (hasNull) return false;
    hasNull = true;
    return true;
}

bool stringSet::contains(dat& d) {
    bool found = texts.contains(textOf(d));
    d.clear();
    return found;
}

bool stringSet::insert(dat& d) {
    std::string_view text = textOf(d);
    // Most texts are there already: a plain lookup answers them. A new text is copied only
    // once it is known to be new.
    if (texts.contains(text)) return false;
    texts.insert(std::string_view(store.copy(text.data(), text.size()), text.size()));
    return true;
}

bool denseIntSet::build(const std::vector<int64_t>& values) {
    bits.clear();
    span = 0;
    if (values.empty()) return false;
    const auto [least, most] = std::minmax_element(values.begin(), values.end());
    // The difference of two int64 values always fits in 64 unsigned bits.
    const uint64_t width = uint64_t(*most) - uint64_t(*least);
    const uint64_t limit = std::max<uint64_t>(uint64_t(1) << 19, 128 * uint64_t(values.size()));
    if (width >= limit) return false;
    low = *least;
    span = width + 1;
    bits.assign(size_t((span + 63) / 64), 0);
    for (int64_t v : values) {
        const uint64_t k = uint64_t(v) - uint64_t(low);
        bits[size_t(k >> 6)] |= uint64_t(1) << (k & 63);
    }
    return true;
}

std::unique_ptr<virtualSet> makeValueSet(int kind) {
    if (kind == 0) return std::make_unique<numericSet>();
    return std::make_unique<stringSet>();
}

bool keyedValueSet::insert(uint64_t set, const dat& d) {
    if (!texts) return d.isnull() ? nulls.insert(set).second : numbers.insert(number{set, numberKey(d)}).second;
    const std::string_view t = textOf(d);
    // Most texts are there already: a plain lookup answers them. A new text is copied only once
    // it is known to be new.
    if (textValues.contains(text{set, t})) return false;
    textValues.insert(text{set, std::string_view(store.copy(t.data(), t.size()), t.size())});
    return true;
}
