// Measures the two ways of taking one part of a date: the way the machine does it, from the
// day count and the time of day (civilFromDays and plain division), and the full conversion
// into calendar fields (secs_to_tm) with the part read from them. Both see the same dates,
// spread over 1900 to 2100 with microseconds; their answers are compared before timing.
//
//     datepartbench [VALUES] [RUNS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <vector>

#include "values/dateparse.h"
#include "vm/ops_functions.h"

namespace {
using clk = std::chrono::steady_clock;

constexpr int64_t usPerSecond = 1000000;

int64_t floorSeconds(int64_t us) {
    int64_t s = us / usPerSecond;
    return (us % usPerSecond < 0) ? s - 1 : s;
}

int64_t yearStart(int64_t days) { return daysFromCivil(civilFromDays(days).year, 1, 1); }

// One date part both ways: from the day count and time of day, and from the calendar fields.
struct part {
    const char* name;
    int64_t (*calendar)(int64_t us);
    int64_t (*fields)(int64_t us);
};

template <int64_t (*field)(const struct tm&)>
int64_t viaTm(int64_t us) {
    struct tm f;
    secs_to_tm(floorSeconds(us), f);
    return field(f);
}

const part parts[] = {
    {"year", [](int64_t us) { return civilFromDays(fnops::splitDay(us).days).year; },
     viaTm<[](const struct tm& f) { return int64_t(f.tm_year) + 1900; }>},
    {"month", [](int64_t us) { return int64_t(civilFromDays(fnops::splitDay(us).days).month); },
     viaTm<[](const struct tm& f) { return int64_t(f.tm_mon) + 1; }>},
    {"dayofmonth", [](int64_t us) { return int64_t(civilFromDays(fnops::splitDay(us).days).day); },
     viaTm<[](const struct tm& f) { return int64_t(f.tm_mday); }>},
    {"week",
     [](int64_t us) {
         int64_t days = fnops::splitDay(us).days;
         return (days - yearStart(days) + 1) / 7 + 1;
     },
     viaTm<[](const struct tm& f) { return int64_t(f.tm_yday + 1) / 7 + 1; }>},
    {"dayofyear",
     [](int64_t us) {
         int64_t days = fnops::splitDay(us).days;
         return days - yearStart(days) + 1;
     },
     viaTm<[](const struct tm& f) { return int64_t(f.tm_yday) + 1; }>},
    {"dayofweek", [](int64_t us) { return int64_t(fnops::weekday(fnops::splitDay(us).days) + 1); },
     viaTm<[](const struct tm& f) { return int64_t(f.tm_wday) + 1; }>},
    {"hour", [](int64_t us) { return fnops::splitDay(us).us / (3600 * usPerSecond); },
     viaTm<[](const struct tm& f) { return int64_t(f.tm_hour); }>},
    {"second", [](int64_t us) { return fnops::splitDay(us).us / usPerSecond % 60; },
     viaTm<[](const struct tm& f) { return int64_t(f.tm_sec); }>},
};

// Nanoseconds per value, the best of `runs`; `sum` keeps the work from being optimised away.
double nsPerValue(int64_t (*f)(int64_t), const std::vector<int64_t>& dates, int runs, int64_t& sum) {
    double best = 1e30;
    for (int r = 0; r < runs; ++r) {
        auto start = clk::now();
        int64_t s = 0;
        for (int64_t us : dates) s += f(us);
        double t = std::chrono::duration<double, std::nano>(clk::now() - start).count() / double(dates.size());
        sum += s;
        if (t < best) best = t;
    }
    return best;
}

} // namespace

int main(int argc, char** argv) {
    const size_t count = argc > 1 ? size_t(std::atoll(argv[1])) : 4000000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
    std::mt19937_64 gen(20261214);
    const int64_t from = int64_t(-2208988800) * usPerSecond, to = int64_t(4102444800) * usPerSecond; // 1900, 2100
    std::uniform_int_distribution<int64_t> pick(from, to);
    std::vector<int64_t> dates(count);
    for (int64_t& d : dates) d = pick(gen);

    for (const part& p : parts) {
        for (int64_t us : dates) {
            if (p.calendar(us) != p.fields(us)) {
                std::fprintf(stderr, "%s differs for %lld\n", p.name, static_cast<long long>(us));
                return 1;
            }
        }
    }
    int64_t sum = 0;
    std::printf("| part | from the day count, ns | through secs_to_tm, ns | ratio |\n|---|---|---|---|\n");
    for (const part& p : parts) {
        double a = nsPerValue(p.calendar, dates, runs, sum), b = nsPerValue(p.fields, dates, runs, sum);
        std::printf("| %s | %.2f | %.2f | %.2f |\n", p.name, a, b, a / b);
    }
    std::fprintf(stderr, "(checksum %lld)\n", static_cast<long long>(sum));
}
