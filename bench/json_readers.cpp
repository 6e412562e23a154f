// Times one of the JSON readers of outside input on one file, for bench/json_readers.sh:
//   json_readers READER FILE RUNS    READER: strict | bounded | service
// Prints the median seconds of RUNS reads, the heap the value read holds (MiB), and
// the peak resident memory the reads added to the text's (MiB).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <malloc.h>
#include <sys/resource.h>

#include "core/json_reader.hpp"
#include "service/service_json.hpp"

namespace {

std::size_t heap_in_use() {
    const auto info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Reads the text once; returns whether it was read and the heap its value holds.
double peak_resident_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024;
}

template <class Read>
std::pair<bool, std::size_t> read_once(const Read& read, const std::string& text) {
    const std::size_t before = heap_in_use();
    auto value = read(text);
    return {static_cast<bool>(value), heap_in_use() - before};
}

template <class Read>
int run(const Read& read, const std::string& text, int runs) {
    std::vector<double> seconds;
    std::size_t held = 0;
    const double resident_before = peak_resident_mib();
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        auto [ok, bytes] = read_once(read, text);
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!ok) {
            std::fputs("not read\n", stderr);
            return 1;
        }
        held = bytes;
    }
    std::sort(seconds.begin(), seconds.end());
    std::printf("%.4f %.1f %.1f\n", seconds[seconds.size() / 2], static_cast<double>(held) / (1 << 20),
                peak_resident_mib() - resident_before);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: json_readers strict|bounded|service FILE RUNS\n", stderr);
        return 2;
    }
    const std::string reader = argv[1];
    std::ifstream in(argv[2], std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();
    const int runs = std::max(1, std::atoi(argv[3]));
    if (reader == "strict") return run([](const std::string& t) { return orvex::read_json_strict(t); }, text, runs);
    if (reader == "bounded") return run([](const std::string& t) { return orvex::parse_json_bounded(t); }, text, runs);
    if (reader == "service") return run([](const std::string& t) { return orvex::parse_service_json(t); }, text, runs);
    std::fputs("unknown reader\n", stderr);
    return 2;
}
