// How many trace lines per second the process's sink takes, from one thread and from
// four writing at once (the page's events, the notifier's answers and the UI thread can
// all trace together). Each line is built and written as `notify` writes it.
#include "trace.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

void notify_lines(benchmark::State& state)
{
    for (auto _ : state) {
        quillmere::trace::trace_event(quillmere::trace::kShell, "notify",
            {{"show", true}, {"focused", false}, {"visible", true}, {"minimized", false}, {"force", false},
                {"sound", true}, {"mark", "[nt:bench-1]"}});
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(notify_lines)->Threads(1)->Threads(4)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s [benchmark flags] TRACE_FILE\n", argv[0]);
        return 2;
    }
    const std::string path = argv[1];
    quillmere::trace::process_sink().open_once({argv[0], std::string(quillmere::trace::kArgumentPrefix) + path});
    if (!quillmere::trace::enabled()) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // Lines from different threads must never run into each other.
    std::ifstream file(path);
    size_t lines = 0, torn = 0;
    for (std::string line; std::getline(file, line); ++lines)
        if (line.empty() || line.front() != '{' || line.back() != '}' || line.find("}{") != std::string::npos)
            ++torn;
    std::fprintf(stderr, "%zu lines written, %zu torn\n", lines, torn);
    return torn == 0 ? 0 : 1;
}
