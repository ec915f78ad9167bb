// Measures the streaming split: every row and field of a file through readline, in one
// thread, next to `wc -l` over the same file. Both run warm (the file in the page cache);
// the best of several runs counts.
//
//     readbench FILE [RUNS]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "files/filereader.h"

extern char** environ;

namespace {
using clk = std::chrono::steady_clock;

double seconds(clk::time_point from) { return std::chrono::duration<double>(clk::now() - from).count(); }

// One run of `wc -l FILE` with its output thrown away; the time includes starting it.
double timeWc(const std::string& path) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"wc", "-l", path.c_str(), nullptr};
    auto start = clk::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "wc", &actions, nullptr, const_cast<char**>(argv), environ) != 0) {
        std::perror("wc");
        std::exit(1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    double t = seconds(start);
    posix_spawn_file_actions_destroy(&actions);
    return t;
}

struct splitRun {
    double seconds;
    int64_t rows, fields, bytes;
};

// Reads the file as the first file of a query, so with the small streaming buffer.
splitRun timeSplit(const std::string& path) {
    auto start = clk::now();
    fileReader f(path);
    splitRun r{0, 0, 0, 0};
    while (f.readline() == 0) {
        ++r.rows;
        r.fields += f.fieldCount;
        for (int i = 0; i < f.fieldCount; ++i) r.bytes += f.row[i].end - f.row[i].start;
    }
    r.seconds = seconds(start);
    return r;
}
} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: readbench FILE [RUNS]\n");
        return 2;
    }
    std::string path = argv[1];
    int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    double mb = double(std::filesystem::file_size(path)) / 1e6;

    timeWc(path); // brings the file into the page cache
    double wc = 1e9;
    splitRun best{1e9, 0, 0, 0};
    for (int i = 0; i < runs; ++i) {
        wc = std::min(wc, timeWc(path));
        splitRun r = timeSplit(path);
        if (r.seconds < best.seconds) best = r;
    }
    std::printf("file        %s: %.1f MB, %lld rows, %lld fields, %lld field bytes\n", path.c_str(), mb,
                (long long)best.rows, (long long)best.fields, (long long)best.bytes);
    std::printf("wc -l       %8.1f ms %8.0f MB/s %10.0f rows/s\n", wc * 1e3, mb / wc, double(best.rows) / wc);
    std::printf("readline    %8.1f ms %8.0f MB/s %10.0f rows/s\n", best.seconds * 1e3, mb / best.seconds,
                double(best.rows) / best.seconds);
    std::printf("ratio       readline takes %.2f times as long as wc -l\n", best.seconds / wc);
    return 0;
}
