// The join family's work behind its handlers: the indexes and and-chains of the joined files,
// filled while each file is scanned and then sorted once; the probes that search them by
// binary search into join sets; and the combinations of those sets.
#include "vm/ops_join.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <numeric>
#include <type_traits>

#include "base/utils.h"
#include "files/filereader.h"
#include "query/query.h"
#include "values/comparers.h"
#include "vm/opsupport.h"
#include "vm/parsort.h"

namespace {

// What every null text key stands for: the text comparers never meet a missing text.
char emptyText[1] = "";

// The one position of a left join's empty row.
const int64_t emptyRow = -1;

bool isNaN(datunion u, int cls) { return cls == CMP_FLOAT && std::isnan(u.f); }

// The length of a text value compared as a text; -1 when it is not at hand.
int64_t textLength(const dat& d, int cls) { return cls == CMP_TEXT && d.type() == T_STRING ? int64_t(d.z) : -1; }

// A value as a key of its comparison class: a null takes part as the empty text or as 0.
datunion keyOf(const dat& d, int cls) {
    datunion u = d.u;
    if (d.isnull()) {
        if (cls == CMP_TEXT) u.s = emptyText;
        else u.i = 0;
    }
    return u;
}

// The payload a key is kept under. A text stays where it is when its file holds it in memory
// for the whole run; any other is copied into the store, and an owned one released.
datunion keptKey(dat& d, int cls, const fileReader& f, textArena& texts) {
    if (cls != CMP_TEXT || d.isnull()) return keyOf(d, cls);
    datunion u = d.u;
    if (d.owned() || !f.keepsText(u.s)) {
        const std::string_view kept = comparedText(u.s);
        u.s = texts.copy(kept.data(), kept.size());
        ops::release(d);
        d.b &= ~MAL;
    }
    return u;
}

// Sorts [first, last) by key in the class's order, ties by `tie` (file order). A NaN key
// matches no probe: those entries go after the rest, unsorted. Returns how
// many entries come before them.
template <class Iter, class KeyAt, class Tie>
size_t sortByKey(Iter first, Iter last, int cls, KeyAt keyAt, Tie tie) {
    using entry = typename std::iterator_traits<Iter>::value_type;
    if (cls == CMP_FLOAT) last = std::partition(first, last, [&](const entry& e) { return !std::isnan(keyAt(e).f); });
    const diffComparer diff = datunionDiffs[cls];
    parallelSort(first, last, [&](const entry& a, const entry& b) {
        long long d = diff(keyAt(a), keyAt(b));
        return d != 0 ? d < 0 : tie(a, b);
    });
    return size_t(last - first);
}

// The number an equal-run table files a key under, so that equal keys get equal numbers: an
// int as itself; a float by its bits, -0.0 made 0.0 (adding 0.0 does it); a text of at most 8
// bytes by its bytes, byte i at bits 8i, since a number hashes and compares faster than a text.
// False for a longer text, which is filed as a text. A text ends at its first NUL (comparedText).
// `length`, when not negative, is the text's length (a NUL after it), so that its bytes are read a
// word at once.
bool numberOf(datunion key, int cls, int64_t& number, int64_t length = -1) {
    switch (cls) {
    case CMP_INT: number = key.i; return true;
    case CMP_FLOAT: {
        datunion u;
        u.f = key.f + 0.0;
        number = u.i;
        return true;
    }
    default: {
        const char* s = key.s;
        if (length >= 4) {
            // The first 8 bytes, or the first and last 4 of 4 to 7 (the bytes between are read
            // twice): a text without a NUL among them is the number they make.
            uint64_t v;
            unsigned n = 8;
            if (length >= 8) {
                memcpy(&v, s, 8);
            } else {
                n = unsigned(length);
                uint32_t low, high;
                memcpy(&low, s, 4);
                memcpy(&high, s + n - 4, 4);
                v = low | uint64_t(high) << (8 * (n - 4));
            }
            const uint64_t zeros = (v - 0x0101010101010101) & ~v & 0x8080808080808080;
            if ((n == 8 ? zeros : zeros & ((uint64_t(1) << (8 * n)) - 1)) == 0) {
                number = int64_t(v);
                return n < 8 || s[8] == 0;
            }
        }
        uint64_t v = 0;
        for (unsigned i = 0; i < 8 && s[i] != 0; ++i) v |= uint64_t(uint8_t(s[i])) << (8 * i);
        number = int64_t(v);
        // A text has no NUL before its end: a zero top byte means fewer than 8 bytes.
        return (v >> 56) == 0 || s[8] == 0;
    }
    }
}

} // namespace

template <class KeyAt>
void equalRuns::make(size_t count, int cls, KeyAt keyAt) {
    made = true;
    const boolComparer equal = valueComparers::uEqFuncs[cls];
    for (size_t first = 0, last; first < count; first = last) {
        const datunion key = keyAt(first);
        for (last = first + 1; last < count && equal(keyAt(last), key); ++last) {}
        int64_t number;
        const uint32_t g = numberOf(key, cls, number) ? id(number) : id(std::string_view(key.s), nullptr);
        runs[g] = run{first, last};
    }
    done();
}

uint32_t equalRuns::id(int64_t number) {
    assert(!packed);
    auto [it, added] = numbers.try_emplace(number, uint32_t(runs.size()));
    if (added) runs.emplace_back(0, 0);
    return it->second;
}

uint32_t equalRuns::id(std::string_view text, textArena* store) {
    assert(!packed);
    auto it = texts.find(text);
    if (it != texts.end()) return it->second;
    if (store != nullptr) text = std::string_view(store->copy(text.data(), text.size()), text.size());
    texts.emplace(text, uint32_t(runs.size()));
    runs.emplace_back(0, 0);
    return uint32_t(runs.size() - 1);
}

uint32_t equalRuns::group(datunion key, int cls, bool lasting, textArena& store, int64_t length) {
    if (isNaN(key, cls)) return none;
    int64_t number;
    if (numberOf(key, cls, number, length)) return id(number);
    return id(std::string_view(key.s), lasting ? nullptr : &store);
}

equalRuns::run equalRuns::find(datunion key, int cls, int64_t length) const {
    int64_t number;
    if (numberOf(key, cls, number, length)) {
        auto it = numbers.find(number);
        return it == numbers.end() ? run{0, 0} : runOf(it->second);
    }
    auto it = texts.find(std::string_view(key.s));
    return it == texts.end() ? run{0, 0} : runOf(it->second);
}

void equalRuns::done() {
    made = true;
    if (packed || !std::all_of(runs.begin(), runs.end(), [](const run& r) { return r.second <= UINT32_MAX; }))
        return;
    const auto pack = [&](auto& table) {
        for (auto& [key, slot] : table) slot = packedRun(runs[slot]);
    };
    pack(numbers);
    pack(texts);
    packed = true;
    std::vector<run>().swap(runs);
}

namespace {

// The range of the first `count` sorted entries whose keys relate to `key` as asked: equal keys
// through the run table, made on first use; ranges by binary search. `keyAt` gives an entry's key.
template <class Entry, class KeyAt>
std::pair<const Entry*, const Entry*> matching(equalRuns& runs, const Entry* first, size_t count, datunion key,
                                               int cls, joinRelation relation, bool orEqual, KeyAt keyAt) {
    if (relation == J_EQUAL) {
        if (!runs.ready()) runs.make(count, cls, [&](size_t i) { return keyAt(first[i]); });
        auto [from, to] = runs.find(key, cls);
        return {first + from, first + to};
    }
    const Entry* last = first + count;
    const boolComparer less = valueComparers::uLessFuncs[cls];
    const Entry* lower = std::partition_point(first, last, [&](const Entry& e) { return less(keyAt(e), key); });
    const Entry* upper = std::partition_point(lower, last, [&](const Entry& e) { return !less(key, keyAt(e)); });
    if (relation == J_LESS) return {first, orEqual ? upper : lower};
    return {orEqual ? lower : upper, last};
}

// Puts numbers below `universe`, none twice, in ascending order: when they are many for their
// range, by marking them in `bits` (zero before, zero again after) and reading the marks in
// order, else by a sort.
template <class T>
void ascending(std::vector<T>& v, size_t universe, std::vector<uint64_t>& bits) {
    const size_t words = (universe + 63) / 64;
    if (v.size() < 64 || words > 4 * v.size()) {
        parallelSort(v.begin(), v.end(), std::less<T>());
        return;
    }
    if (bits.size() < words) bits.resize(words, 0);
    for (T x : v) bits[size_t(x) >> 6] |= uint64_t(1) << (size_t(x) & 63);
    v.clear();
    for (size_t w = 0; w < words; ++w) {
        for (uint64_t m = bits[w]; m != 0; m &= m - 1) v.push_back(T(w * 64 + size_t(__builtin_ctzll(m))));
        bits[w] = 0;
    }
}

} // namespace

void joinData::setUp(const std::vector<joinPlan>& plans, size_t fileCount, const std::vector<opcode>& program) {
    files.resize(std::max(fileCount, plans.size()));
    for (size_t f = 0; f < plans.size(); ++f) {
        for (int type : plans[f].indexTypes) {
            joinIndex ix;
            ix.cls = funcTypes[type];
            files[f].indexes.push_back(std::move(ix));
        }
        for (const andchain& c : plans[f].chains) files[f].chains.push_back(joinChain{c, 0, {}, {}});
    }
    // An index searched for equal values alone needs no order: it is grouped as it is scanned.
    std::vector<std::vector<int>> probes(files.size()); // per index: 1 "=", 2 a range, 3 both
    for (size_t f = 0; f < files.size(); ++f) probes[f].assign(files[f].indexes.size(), 0);
    for (const opcode& op : program) {
        const int kind = op.code == JOINSET_EQ ? 1 : op.code == JOINSET_LESS || op.code == JOINSET_GRT ? 2 : 0;
        if (kind != 0 && size_t(op.p1) < probes.size() && size_t(op.p2) < probes[size_t(op.p1)].size())
            probes[size_t(op.p1)][size_t(op.p2)] |= kind;
    }
    for (size_t f = 0; f < files.size(); ++f)
        for (size_t i = 0; i < files[f].indexes.size(); ++i) files[f].indexes[i].grouped = probes[f][i] == 1;
    cursors.resize(fileCount > 0 ? fileCount - 1 : 0);
}

void joinData::groupValue(joinIndex& ix, const fileReader& f, dat& value) {
    if (ix.groupOf.empty() && f.source() == rowSource::held) ix.groupOf.reserve(size_t(f.heldRows()));
    const datunion key = keyOf(value, ix.cls);
    int64_t number;
    if (!isNaN(key, ix.cls) && numberOf(key, ix.cls, number, textLength(value, ix.cls))) {
        // A key that packs into a number is looked up with those of the next rows: their slots
        // of the table are fetched together, so that their misses overlap.
        ix.pending.push_back(joinIndex::pendingKey{number, ix.groupOf.size()});
        ix.groupOf.push_back(equalRuns::none);
        if (ix.pending.size() == 16) lookUpPending(ix);
    } else {
        // The keys before this one take their groups first: groups are numbered in file order.
        lookUpPending(ix);
        // A text of the file's rows held in memory stays where it is; any other is copied once,
        // when its value first comes.
        const bool lasting = ix.cls != CMP_TEXT || value.isnull() || (!value.owned() && f.keepsText(key.s));
        ix.groupOf.push_back(ix.runs.group(key, ix.cls, lasting, texts, textLength(value, ix.cls)));
    }
    ops::release(value);
    value.b &= ~MAL;
    // Rows held in memory are numbered from 0 in the order they are scanned: their positions
    // need not be kept until one differs.
    const size_t n = ix.groupOf.size() - 1;
    if (ix.scannedPos.empty() && f.position() == int64_t(n)) return;
    if (ix.scannedPos.empty()) {
        ix.scannedPos.resize(n);
        std::iota(ix.scannedPos.begin(), ix.scannedPos.end(), int64_t(0));
    }
    ix.scannedPos.push_back(f.position());
}

void joinData::lookUpPending(joinIndex& ix) {
    for (const joinIndex::pendingKey& k : ix.pending) ix.runs.prefetchNumber(k.number);
    for (const joinIndex::pendingKey& k : ix.pending) ix.groupOf[k.row] = ix.runs.numberGroup(k.number);
    ix.pending.clear();
}

void joinData::saveValues(const fileReader& f, dat* values, int count) {
    std::vector<joinIndex>& indexes = files[size_t(f.number())].indexes;
    for (int i = 0; i < count; ++i) {
        joinIndex& ix = indexes[size_t(i)];
        if (ix.grouped) groupValue(ix, f, values[i]);
        else ix.entries.push_back(valpos{keptKey(values[i], ix.cls, f, texts), f.position()});
    }
}

void joinData::saveChain(const fileReader& f, int chainNo, dat* values) {
    andchain& c = files[size_t(f.number())].chains[size_t(chainNo)].chain;
    // Entries are numbered in 32 bits.
    if (c.positions.size() > UINT32_MAX)
        error("A join condition of comparisons linked by 'and' can match at most ", UINT32_MAX, " rows of ", f.path());
    c.positions.push_back(f.position());
    for (size_t j = 0; j < c.keys.size(); ++j) c.keys[j].push_back(keptKey(values[j], c.cmpClass[j], f, texts));
}

// Places the scanned rows group after group, each group in file order (a counting sort by
// group), and drops what the scan kept.
void joinData::placeGroups(joinIndex& ix) {
    lookUpPending(ix);
    std::vector<size_t> next(ix.runs.groups() + 1, 0);
    for (uint32_t g : ix.groupOf)
        if (g != equalRuns::none) ++next[g + 1];
    for (size_t g = 1; g < next.size(); ++g) next[g] += next[g - 1];
    for (uint32_t g = 0; g < ix.runs.groups(); ++g) ix.runs.place(g, {next[g], next[g + 1]});
    const bool counted = ix.scannedPos.empty();
    const size_t n = ix.groupOf.size();
    const bool fits = counted ? n <= UINT32_MAX
                              : std::all_of(ix.scannedPos.begin(), ix.scannedPos.end(),
                                            [](int64_t p) { return uint64_t(p) <= UINT32_MAX; });
    auto place = [&](auto& positions) {
        using position = typename std::decay_t<decltype(positions)>::value_type;
        positions.resize(next.back());
        for (size_t e = 0; e < n; ++e) {
            const uint32_t g = ix.groupOf[e];
            if (g != equalRuns::none) positions[next[g]++] = position(counted ? int64_t(e) : ix.scannedPos[e]);
        }
    };
    if (fits) place(ix.narrow);
    else place(ix.wide);
    ix.runs.done();
    joinIndex::rows<uint32_t>().swap(ix.groupOf);
    joinIndex::rows<int64_t>().swap(ix.scannedPos);
}

void joinData::sortIndex(int file, int index) {
    joinIndex& ix = files[size_t(file)].indexes[size_t(index)];
    if (ix.grouped) {
        placeGroups(ix);
        return;
    }
    ix.counted = true;
    for (size_t e = 0; e < ix.entries.size() && ix.counted; ++e) ix.counted = ix.entries[e].pos == int64_t(e);
    ix.comparable = sortByKey(ix.entries.begin(), ix.entries.end(), ix.cls, [](const valpos& e) { return e.val; },
                              [](const valpos& a, const valpos& b) { return a.pos < b.pos; });
}

void joinData::sortChain(int file, int chainNo) {
    joinChain& jc = files[size_t(file)].chains[size_t(chainNo)];
    andchain& c = jc.chain;
    c.order.resize(c.positions.size());
    std::iota(c.order.begin(), c.order.end(), uint32_t(0));
    const std::vector<datunion>& first = c.keys[0];
    jc.comparable = sortByKey(c.order.begin(), c.order.end(), c.cmpClass[0], [&](uint32_t e) { return first[e]; },
                              std::less<uint32_t>());
    // The later comparisons read their values in the sorted order, one after another.
    jc.laterKeys.resize(c.keys.size() - 1);
    for (size_t j = 1; j < c.keys.size(); ++j) {
        std::vector<datunion>& sorted = jc.laterKeys[j - 1];
        sorted.resize(c.order.size());
        for (size_t i = 0; i < c.order.size(); ++i) sorted[i] = c.keys[j][c.order[i]];
        std::vector<datunion>().swap(c.keys[j]);
    }
}

joinSet& joinData::push() {
    if (depth == sets.size()) sets.emplace_back();
    joinSet& s = sets[depth++];
    s.list.clear();
    s.run = positionRun();
    return s;
}

void joinData::probe(int file, int index, const dat& value, joinRelation relation, bool orEqual) {
    joinIndex& ix = files[size_t(file)].indexes[size_t(index)];
    joinSet& s = push();
    const datunion key = keyOf(value, ix.cls);
    if (isNaN(key, ix.cls)) return;
    if (ix.grouped) {
        // The rows of a group are in file order: the set is the group itself.
        auto [from, to] = ix.runs.find(key, ix.cls, textLength(value, ix.cls));
        if (!ix.narrow.empty()) s.run = positionRun(ix.narrow.data() + from, to - from);
        else if (!ix.wide.empty()) s.run = positionRun(ix.wide.data() + from, to - from);
        return;
    }
    auto [from, to] = matching(ix.runs, ix.entries.data(), ix.comparable, key, ix.cls, relation, orEqual,
                               [](const valpos& e) { return e.val; });
    s.list.reserve(size_t(to - from));
    for (const valpos* e = from; e != to; ++e) s.list.push_back(e->pos);
    // An equal run is already in file order; a range is in value order.
    if (relation != J_EQUAL) {
        if (ix.counted) ascending(s.list, ix.entries.size(), bits);
        else parallelSort(s.list.begin(), s.list.end(), std::less<int64_t>());
    }
    s.useList();
}

void joinData::probeChain(int file, int chainNo, const dat* values, joinRelation relation, bool orEqual) {
    joinChain& jc = files[size_t(file)].chains[size_t(chainNo)];
    const andchain& c = jc.chain;
    joinSet& s = push();
    const size_t k = c.keys.size();
    probeKeys.resize(k);
    for (size_t j = 0; j < k; ++j) {
        // The probe of a `like` is its compiled pattern.
        const bool pattern = valueComparers::uComparers[c.relop[j]] == valueComparers::uRxpFuncs;
        probeKeys[j] = pattern ? values[j].u : keyOf(values[j], c.cmpClass[j]);
    }
    if (isNaN(probeKeys[0], c.cmpClass[0])) return;
    const std::vector<datunion>& firstKeys = c.keys[0];
    auto [from, to] = matching(jc.runs, c.order.data(), jc.comparable, probeKeys[0], c.cmpClass[0], relation, orEqual,
                               [&](uint32_t e) { return firstKeys[e]; });
    const size_t lo = size_t(from - c.order.data()), hi = size_t(to - c.order.data());
    picked.clear();
    if (!pickSimple(jc, lo, hi)) {
        // An entry passes a later comparison when the comparison's answer differs from its
        // negation. The comparers order a NaN after every number (the order the sort needs); as a
        // comparison of values, as in the first key and in every other condition, a NaN holds
        // against nothing.
        later.clear();
        for (size_t j = 1; j < k; ++j) {
            const int cls = c.cmpClass[j];
            later.push_back(laterComparison{jc.laterKeys[j - 1].data(), valueComparers::uComparers[c.relop[j]][cls],
                                            probeKeys[j], cls == CMP_FLOAT, bool(c.negated[j]),
                                            isNaN(probeKeys[j], cls)});
        }
        auto passes = [&](size_t i) {
            for (const laterComparison& t : later) {
                const datunion key = t.keys[i];
                const bool holds = !t.probeNaN && !(t.floats && std::isnan(key.f)) && t.holds(key, t.probe);
                if (holds == t.negated) return false;
            }
            return true;
        };
        for (size_t i = lo; i < hi; ++i)
            if (passes(i)) picked.push_back(c.order[i]);
    }
    // Entries are numbered in file order: an equal run is in file order already; the entries of
    // a range, in key order, are put in file order before they give their positions.
    if (relation != J_EQUAL) ascending(picked, c.positions.size(), bits);
    s.list.reserve(picked.size());
    for (uint32_t e : picked) s.list.push_back(c.positions[e]);
    s.useList();
}

namespace {

// The entries of sorted places [lo, hi) whose key passes `test`, in one pass without a call.
template <class Test>
size_t pickWhere(const uint32_t* order, const datunion* keys, size_t lo, size_t hi, Test test, uint32_t* out) {
    size_t n = 0;
    for (size_t i = lo; i < hi; ++i) {
        out[n] = order[i];
        n += test(keys[i]) ? 1 : 0;
    }
    return n;
}

} // namespace

bool joinData::pickSimple(const joinChain& jc, size_t lo, size_t hi) {
    const andchain& c = jc.chain;
    if (c.keys.size() != 2 || c.cmpClass[1] == CMP_TEXT || c.relop[1] > 5) return false;
    const datunion probe = probeKeys[1];
    const bool negated = c.negated[1];
    const datunion* keys = jc.laterKeys[0].data();
    picked.resize(hi - lo);
    size_t n = 0;
    // The comparer indexes 0 to 5 stand for <, >, <=, >=, = and <>, the joined file's value first.
    auto pick = [&](auto holds) {
        n = pickWhere(c.order.data(), keys, lo, hi, [&](datunion key) { return holds(key) != negated; }, picked.data());
    };
    // A NaN holds against nothing, with any operator: v == v is false for it alone.
    auto byOperator = [&](auto valueOf, auto p) {
        switch (c.relop[1]) {
        case 0: pick([=](datunion key) { return valueOf(key) < p; }); break;
        case 1: pick([=](datunion key) { return valueOf(key) > p; }); break;
        case 2: pick([=](datunion key) { return valueOf(key) <= p; }); break;
        case 3: pick([=](datunion key) { return valueOf(key) >= p; }); break;
        case 4: pick([=](datunion key) { return valueOf(key) == p; }); break;
        default: pick([=](datunion key) { return valueOf(key) != p && valueOf(key) == valueOf(key); }); break;
        }
    };
    if (c.cmpClass[1] == CMP_INT) byOperator([](datunion key) { return key.i; }, probe.i);
    else if (std::isnan(probe.f)) pick([](datunion) { return false; });
    else byOperator([](datunion key) { return key.f; }, probe.f);
    picked.resize(n);
    return true;
}

void joinData::combine(joinCombination how) {
    joinSet& a = sets[depth - 2];
    joinSet& b = sets[depth - 1];
    for (joinSet* s : {&a, &b}) {
        if (!s->run.isNarrow()) continue;
        s->list.resize(s->run.size());
        for (size_t i = 0; i < s->run.size(); ++i) s->list[i] = s->run[i];
        s->useList();
    }
    scratch.clear();
    auto out = std::back_inserter(scratch);
    const int64_t *af = a.run.wide(), *al = af + a.run.size(), *bf = b.run.wide(), *bl = bf + b.run.size();
    switch (how) {
    case J_AND: std::set_intersection(af, al, bf, bl, out); break;
    case J_OR: std::set_union(af, al, bf, bl, out); break;
    case J_XOR: std::set_symmetric_difference(af, al, bf, bl, out); break;
    }
    a.list.swap(scratch);
    a.useList();
    --depth;
}

void joinData::start(size_t level, bool left) {
    const joinSet& s = sets[depth - 1];
    joinCursor& c = cursors[level];
    c = joinCursor{};
    c.run = left && s.run.size() == 0 ? positionRun(&emptyRow, 1) : s.run;
}
