// The work of the sorting opcodes too large for a handler: choosing the key comparers, keeping
// the best rows under a limit, sorting the saved rows and putting the positions in their order.
#include "vm/ops_sort.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <numeric>
#include <utility>

#include "base/utils.h"
#include "files/filereader.h"
#include "platform/pages.h"
#include "platform/prefetch.h"
#include "query/query.h"
#include "values/radixsort.h"
#include "vm/parsort.h"

namespace {

// The comparer of a key from its direction (1 descending) and type; null for a key that does not
// sort (a null-typed one).
diffComparer comparerOf(int descending, int type) {
    if (type < T_INT || type > T_STRING || (descending != 0 && descending != 1)) return nullptr;
    return datunionDiffs[funcTypes[type] + 3 * descending];
}

} // namespace

diffComparer getSortComparer(const querySpecs* q, int key) {
    const auto& [descending, type] = q->sortInfo[size_t(key)];
    diffComparer c = comparerOf(descending, type);
    if (c == nullptr) error("invalid sort function");
    return c;
}

namespace {
// Rows held before the best ones under a limit are chosen again, beyond the limit itself: large
// enough that choosing is rare, small enough to stay in the caches.
constexpr int64_t limitSlack = 4096;
// Rows saved before the arrays are sized for the rows the first file is expected to give.
constexpr int64_t sizingRows = int64_t(1) << 16;
} // namespace

void sortData::prepare(const querySpecs& q, int limit) {
    sortKeys.assign(size_t(q.sortcount), {});
    textKeys.assign(size_t(q.sortcount), false);
    for (size_t k = 0; k < q.sortInfo.size() && k < textKeys.size(); ++k) textKeys[k] = q.sortInfo[k].second == T_STRING;
    // Each rank of the second pass gives one row (printed, or put in a subquery's set), unless
    // `distinct` skips repeated ones, so a limit of n needs only the first n rows of the order.
    keep = limit > 0 && !q.distinctFiltering ? limit : 0;
    room = keep + std::max(keep, limitSlack);
    comparers.clear();
    keyClasses.assign(sortKeys.size(), CMP_TEXT);
    descendingKeys.assign(sortKeys.size(), false);
    for (size_t k = 0; k < sortKeys.size(); ++k) {
        comparers.push_back(k < q.sortInfo.size() ? comparerOf(q.sortInfo[k].first, q.sortInfo[k].second) : nullptr);
        if (comparers.back() == nullptr) continue;
        keyClasses[k] = funcTypes[q.sortInfo[k].second];
        descendingKeys[k] = q.sortInfo[k].first == 1;
    }
    columns.assign(sortKeys.size(), nullptr);
}

// The comparator over the columns as they stand now; it stays valid until a column grows.
sortcomp sortData::comparator() {
    for (size_t k = 0; k < sortKeys.size(); ++k) {
        if (comparers[k] == nullptr) error("invalid sort function");
        columns[k] = sortKeys[k].data();
    }
    return sortcomp{columns.data(), comparers.data(), int(columns.size())};
}

void sortData::dropLast() {
    for (size_t k = 0; k < sortKeys.size(); ++k) {
        if (textKeys[k]) free(sortKeys[k].back().s);
        sortKeys[k].pop_back();
    }
}

void sortData::savePositions(const std::vector<std::shared_ptr<fileReader>>& files) {
    if (keep > 0 && worst >= 0) {
        // Under a limit, a row that does not order before the last of the kept ones is not
        // needed; ties go to the row saved first.
        if (!comparator()(saved, worst)) {
            dropLast();
            return;
        }
    }
    for (const auto& f : files) f->savePosition();
    if (++saved == room && keep > 0) chooseKept(files);
    if (saved == sizingRows && keep == 0) reserveRows(files);
}

// Sizes the arrays that grow by a row per saved row for the rows to come, from how far into the
// first file the rows saved so far reach: its bytes when streamed, its rows when held. Growing
// them step by step would take in fresh memory for twice their final size and copy them as
// often; a guess too large only reserves addresses that are never touched.
void sortData::reserveRows(const std::vector<std::shared_ptr<fileReader>>& files) {
    const fileReader& first = *files.front();
    const int64_t read = first.passDone(), size = first.passLength();
    if (read <= 0 || read >= size) return;
    const double expected = double(saved) * double(size) / double(read) * 1.05;
    if (expected > double(UINT32_MAX)) return;
    const auto rows = size_t(expected);
    for (keyColumn& col : sortKeys) col.reserve(rows);
    for (const auto& f : files) f->saved().reserve(rows);
}

// Keeps the best `keep` of the saved rows in the order they were saved (so that ties still go
// to the row saved first), and notes the one that orders last.
void sortData::chooseKept(const std::vector<std::shared_ptr<fileReader>>& files) {
    const sortcomp cmp = comparator();
    std::vector<int64_t> rows(static_cast<size_t>(saved));
    std::iota(rows.begin(), rows.end(), 0);
    std::nth_element(rows.begin(), rows.begin() + keep, rows.end(), cmp);
    rows.resize(size_t(keep));
    std::sort(rows.begin(), rows.end());
    // Rows move only towards the front, so each is read before its place is reused.
    for (size_t k = 0; k < sortKeys.size(); ++k) {
        keyColumn& col = sortKeys[k];
        if (textKeys[k]) {
            size_t next = 0;
            for (int64_t r = 0; r < saved; ++r) {
                if (next < rows.size() && rows[next] == r) ++next;
                else free(col[size_t(r)].s);
            }
        }
        for (size_t j = 0; j < rows.size(); ++j) col[j] = col[size_t(rows[j])];
        col.resize(rows.size());
    }
    for (const auto& f : files) f->saved().keep(rows);
    saved = keep;
    const sortcomp kept = comparator();
    worst = 0;
    for (int64_t r = 1; r < saved; ++r)
        if (kept(worst, r)) worst = r;
}

namespace {

// Orders the rows 0 to n - 1 and returns them in order; under a limit only the first `keep`
// places of the result are in order.
template <class Row>
std::vector<Row> orderRows(int64_t n, int64_t keep, const sortcomp& cmp) {
    std::vector<Row> rows(static_cast<size_t>(n));
    std::iota(rows.begin(), rows.end(), Row(0));
    if (keep > 0 && keep < n) std::partial_sort(rows.begin(), rows.begin() + keep, rows.end(), cmp);
    else parallelSort(rows.begin(), rows.end(), cmp);
    return rows;
}

template <class Row>
void sortAs(int64_t n, int64_t keep, const sortcomp& cmp, const std::vector<std::shared_ptr<fileReader>>& files) {
    std::vector<Row> rows = orderRows<Row>(n, keep, cmp);
    std::vector<savedRows*> stores;
    for (const auto& f : files) stores.push_back(&f->saved());
    savedRows::permute(rows, stores);
}

template <class T>
using bigVector = std::vector<T, termos::largeAllocator<T>>;

} // namespace

// Number keys are sorted as their order images, a key at a time from the last one, by a stable
// sort that starts from the saved order: keys that tie keep the order of the next key, and rows
// whose keys all tie the order in which they were saved, as the comparator orders them. The
// images take the place of the last key's payloads, and then of the images sorted last; each
// other key column is released once its images are taken.
template <class Row>
void sortData::sortNumbers(const std::vector<std::shared_ptr<fileReader>>& files) {
    const auto n = size_t(saved);
    auto image = [](datunion u, int cls, bool descending) {
        return std::bit_cast<datunion>(orderImage(u, cls, descending));
    };
    keyColumn images = std::move(sortKeys.back()), imageScratch;
    bigVector<Row> rows(n), rowScratch;
    std::iota(rows.begin(), rows.end(), Row(0));
    for (size_t k = sortKeys.size(); k-- > 0;) {
        const int cls = keyClasses[k];
        const bool descending = descendingKeys[k];
        if (k + 1 == sortKeys.size()) {
            for (datunion& u : images) u = image(u, cls, descending);
        } else {
            // The payloads are read at random: each is fetched ahead as the entry of its row,
            // with nothing behind it.
            const datunion* col = sortKeys[k].data();
            for (size_t j = 0; j < n; ++j) {
                termos::fetchAhead(j, n, [&](size_t i) { termos::prefetch(col + rows[i]); }, [](size_t) {});
                images[j] = image(col[rows[j]], cls, descending);
            }
        }
        keyColumn().swap(sortKeys[k]);
        radixSortPairs(images, rows, imageScratch, rowScratch);
    }
    keyColumn().swap(images);
    keyColumn().swap(imageScratch);
    bigVector<Row>().swap(rowScratch);
    for (const auto& f : files) f->saved().gather(rows);
}

void sortData::sort(const std::vector<std::shared_ptr<fileReader>>& files) {
    const sortcomp cmp = comparator();
    // Under a limit smaller than the rows saved, only the first places are put in order.
    const bool whole = keep == 0 || keep >= saved;
    const bool numbers = !sortKeys.empty() &&
                         std::none_of(keyClasses.begin(), keyClasses.end(), [](int c) { return c == CMP_TEXT; });
    // Row numbers of 32 bits halve the memory the sort moves, and fit every file of less than
    // four billion rows.
    const bool narrow = saved <= int64_t(UINT32_MAX);
    if (whole && numbers && saved > 1) {
        if (narrow) sortNumbers<uint32_t>(files);
        else sortNumbers<uint64_t>(files);
    } else if (narrow) {
        sortAs<uint32_t>(saved, keep, cmp, files);
    } else {
        sortAs<uint64_t>(saved, keep, cmp, files);
    }
    // The rows are re-read for the output: their keys are not needed again.
    releaseTexts();
    if (keep > 0 && saved > keep) {
        saved = keep;
        for (const auto& f : files) f->saved().truncate(size_t(keep));
    }
}

void sortData::releaseTexts() {
    for (size_t k = 0; k < sortKeys.size(); ++k) {
        if (textKeys[k])
            for (datunion& u : sortKeys[k]) free(u.s);
        keyColumn().swap(sortKeys[k]);
    }
}
