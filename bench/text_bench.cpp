// Throughput of the template fill and the JSON escaping, and the number of
// heap allocations each makes: the fill measures before it writes so that
// its output takes one buffer of exactly the right size, and the escaping
// reserves its worst case once.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "message/json_escape.h"
#include "message/make_string.h"

namespace {
// Atomic because operator new may run on several threads at once.
std::atomic<long> allocations{0};
}

// Replaces the allocator of the whole program, the benchmark library included, so the count means
// something only as a difference between two readings. A size of 0 asks for one byte, because
// malloc(0) may return null, which would be taken for a failure.
void* operator new(std::size_t size) {
    ++allocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// The memory comes from malloc, so both forms of delete have to hand it to free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// The padding is plain text after the ten places, so it lengthens the format without needing more
// values.
std::string payload_template(int padding) {
    return "{\"timestamp\":%d,\"product\":\"%s\",\"action\":\"%s\",\"version\":\"%s\",\"platform\":\"%s\","
           "\"details\":\"%s\",\"bits\":%s,\"source\":\"%s\",\"products\":\"%s\",\"message\":%s}" +
           std::string(static_cast<size_t>(padding), ' ');
}

void fill_payload(benchmark::State& state) {
    const std::string format = payload_template(static_cast<int>(state.range(0)));
    const std::string message(static_cast<size_t>(state.range(0)), 'm');
    const std::vector<fill_value> values = {std::time_t{1766416000}, std::string("Kova Studio"),
                                            std::string("install"),  std::string("2026.1"),
                                            std::string("linux"),    std::string("Debian GNU\\/Linux 12\\n"),
                                            std::string("64"),       std::string("external"),
                                            std::string("null"),     message};
    // Read after the format, message and values are built, so that their allocations stay out of
    // the result.
    long before = allocations;
    size_t bytes = 0;
    for (auto _ : state) {
        std::string out = make_string(format.c_str(), values);
        bytes += out.size();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["allocs/call"] = benchmark::Counter(static_cast<double>(allocations - before) /
                                                       static_cast<double>(state.iterations()));
}
// A count of allocations per call that stays level over the three sizes shows that the output
// buffer does not regrow.
BENCHMARK(fill_payload)->Arg(64)->Arg(4096)->Arg(1 << 20);

void escape_text(benchmark::State& state) {
    std::string text;
    // The pattern has ten bytes, with a two-byte character at positions 7 and 8. Lengths of 64,
    // 4096 and 1048576 end at positions 3, 5 and 5, so none cuts that character; a length ending
    // in 8 would.
    for (int i = 0; i < state.range(0); ++i) text += static_cast<char>("ab\"/\\\n\x01\xC3\xA9z"[i % 10]);
    long before = allocations;
    for (auto _ : state) {
        std::string out = StringToJSON(text);
        benchmark::DoNotOptimize(out);
    }
    // Counts input bytes, while fill_payload counts output, so the two rates do not compare
    // directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
    state.counters["allocs/call"] = benchmark::Counter(static_cast<double>(allocations - before) /
                                                       static_cast<double>(state.iterations()));
}
BENCHMARK(escape_text)->Arg(64)->Arg(4096)->Arg(1 << 20);

}  // namespace
