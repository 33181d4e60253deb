#pragma once
// A benchmark main that starts as the program does (the allocator on huge pages), so that
// the in-process server of the HTTP benchmarks pays for memory as the real one does.
#include "core/memory/allocator.hpp"

#include <benchmark/benchmark.h>

#define TOLVANE_PROGRAM_BENCHMARK_MAIN()                       \
  int main(int argc, char** argv) {                            \
    tolvane::memory::restart_with_huge_pages(argv);            \
    benchmark::Initialize(&argc, argv);                        \
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1; \
    benchmark::RunSpecifiedBenchmarks();                       \
    benchmark::Shutdown();                                     \
    return 0;                                                  \
  }
