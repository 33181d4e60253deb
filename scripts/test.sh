#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the C++ unit and HTTP tests (CTest),
# the interface tests (Vitest) and the end-to-end tests (Chromium in browser mode, the
# desktop window under Xvfb).
#   --with-sanitizers  also builds the C++ tests with AddressSanitizer and UBSan and runs them
#                      (output in build-asan/tests.log), beside the other tests.
#   --with-thread-sanitizer  also builds the test programs of concurrent work (the hubs, the
#                      project gates, the caches, concurrent requests) with ThreadSanitizer and
#                      runs them (output in build-tsan/tests.log), beside the other tests.
#   --with-fuzz        also builds the fuzz targets with clang's libFuzzer (beside the other
#                      tests) and runs each one for 30 s on its seeds at the end.
#   --with-release     also builds the program as a packager's Release build does (-O3,
#                      warnings as errors, file by file), with the tests (on four cores
#                      or more) but without the benchmarks, beside the tests.
# Every build compiles through ccache where it is installed (scripts/compiler-cache.sh); the
# phase times and each build's cache hits are printed as they end.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TOLVANE_BUILD_DIR:-$root/build}"
export TOLVANE_BUILD_DIR="$build"
jobs="$(nproc)"
# End-to-end test files at once: each runs its own server and Chromium. More than half the
# cores gain nothing, since the sanitized suite beside them keeps the machine busy anyway,
# and a page that waits 30 s for a busy machine fails.
e2e_jobs=$(( jobs / 2 < 2 ? 2 : (jobs / 2 > 4 ? 4 : jobs / 2) ))
sanitized=0
thread_sanitized=0
fuzz=0
release=0
for arg in "$@"; do
  case "$arg" in
    --with-sanitizers) sanitized=1 ;;
    --with-thread-sanitizer) thread_sanitized=1 ;;
    --with-fuzz) fuzz=1 ;;
    --with-release) release=1 ;;
    *) echo "unknown option: $arg" >&2; exit 2 ;;
  esac
done
asan="$root/build-asan"
tsan="$root/build-tsan"
# What the ThreadSanitizer leg builds and runs: the programs whose cases run work at the same
# time (the concurrency building blocks and the cache, the run, calibration and scenario
# hubs, the project gates, the shared output tables, requests side by side); the others
# run one request at a time and would only add build time.
tsan_programs=(unit_core unit_project_store http_analysis_pool_test http_execution_test http_one_writer_test
  http_project_data_concurrency_test http_results_test http_run_websocket_test http_scenario_batches_test
  http_calibration_test)
# Uncached, the whole list costs about 14 CPU-minutes to build: on fewer than four cores the
# run would not fit in the 90 minutes CI has, so there the leg covers the building blocks alone.
if ((jobs < 4)); then tsan_programs=(unit_core); fi
fuzz_build="$root/build-fuzz"
# The sanitized builds compile and link beside the plain build and its tests: each of their
# compilers and linkers takes up to a couple of GB, and a machine that runs out of memory
# spends its time reclaiming pages and fails tests on their waits. Their jobs are bounded by
# the memory there is as well as by the cores.
mem_gb="$(awk '/^MemAvailable:/ { print int($2 / 1048576) }' /proc/meminfo)"
sanitized_jobs=$(( mem_gb / 3 < 1 ? 1 : mem_gb / 3 ))
((sanitized_jobs > jobs)) && sanitized_jobs=$jobs
release_build="$root/build-release"

phase_start=$SECONDS
# Each phase line after the first also says how busy the machine was during the phase before
# it: the share of its cores' time spent working, to show which phases leave cores idle, and
# how much of that work was the kernel's (process starts, page faults, file work). Its cores
# are the ones it may run on: under taskset, what runs on the others is not counted.
run_cpus="$(awk '/^Cpus_allowed_list/ { print $2 }' /proc/self/status)"
cpu_busy() {
  awk -v list="$run_cpus" '
    BEGIN {
      n = split(list, parts, ",")
      for (i = 1; i <= n; i++) {
        if (split(parts[i], r, "-") == 1) r[2] = r[1]
        for (c = r[1]; c <= r[2]; c++) mine["cpu" c] = 1
      }
    }
    $1 in mine { busy += $2 + $3 + $4 + $7 + $8 + $9; kernel += $4 + $7 + $8; total += $2 + $3 + $4 + $5 + $6 + $7 + $8 + $9 }
    END { print busy, kernel, total }' /proc/stat
}
free_disk_gb() { df --output=avail -BG "$root" | tail -n 1 | tr -dc 0-9; }
last_busy="" last_kernel="" last_total=""
phase() {
  local busy kernel total share=""
  read -r busy kernel total < <(cpu_busy)
  if [[ -n "$last_total" ]] && ((total > last_total)); then
    share="; the phase before kept the cores $(( 100 * (busy - last_busy) / (total - last_total) )) % busy"
    ((busy > last_busy)) && share+=", $(( 100 * (kernel - last_kernel) / (busy - last_busy) )) % of it in the kernel"
  fi
  last_busy=$busy last_kernel=$kernel last_total=$total
  echo "== $1 (at $((SECONDS - phase_start)) s$share; $(free_disk_gb) GB free on the disk)"
}

# Waits for a job started in the background: the last lines of its log, more of them
# (and a failed run) when it failed.
report_job() {
  local pid=$1 log=$2 lines_if_passed=$3 lines_if_failed=$4
  if wait "$pid"; then
    tail -n "$lines_if_passed" "$log"
  else
    status=1
    tail -n "$lines_if_failed" "$log"
  fi
}

phase "Installing what is missing"
# A full disk shows only as a compiler's or linker's write error deep in a build log, so the
# free space is said up front. The plain build takes about 6 GB, the sanitized, fuzzing,
# thread-sanitized and Release ones 7 GB more, and the tests' files up to 7 GB at once, beside
# the compiler cache (up to its size in compiler-cache.sh).
need_gb=$(( 6 + 7 ))
((sanitized || fuzz || thread_sanitized || release)) && need_gb=$(( need_gb + 7 ))
free_gb="$(free_disk_gb)"
echo "   $free_gb GB free on the disk of $root; the builds and tests take up to about $need_gb GB beside the compiler cache"
((free_gb >= need_gb)) || echo "   warning: the builds may not fit on the disk, and a full disk fails them" >&2
# The least free space over the run, said at the end: the builds and the tests' large files
# are on the disk at the same time only in the middle of it.
disk_samples="$(mktemp)"
( while kill -0 $$ 2>/dev/null; do echo "$(free_disk_gb)"; sleep 10; done >"$disk_samples" ) &
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/install-npm.sh"
source "$root/scripts/compiler-cache.sh"
# The one-node Slurm cluster the cluster tests submit to, stopped at the end when this run
# started it; those tests fail here, instead of skipping, when it is not running.
if ! bash "$root/scripts/local-slurm.sh" status >/dev/null 2>&1; then
  bash "$root/scripts/local-slurm.sh" start || echo "   warning: the one-node cluster did not start" >&2
  trap 'bash "$root/scripts/local-slurm.sh" stop >/dev/null' EXIT
fi
eval "$(bash "$root/scripts/local-slurm.sh" env)"
export TOLVANE_CLUSTER_REQUIRED=1
# The sanitized and fuzzing builds start at once, beside the plain build and its tests and
# at a lower priority, so that they use what those leave idle (the interface and end-to-end
# tests leave most of the machine so); the sanitized suite runs as soon as its build is done.
if ((sanitized)); then
  # Leak checks stay off while building: the build runs a tool that links fontconfig, whose
  # caches live until exit. -g1 keeps file and line in the reports at a fraction of the link time;
  # -O1 runs the instrumented tests several times faster than -O0 (the statistics tests 45 s
  # against 11 s) for about a quarter more compile time, which the compiler cache mostly saves.
  # Shared layers, as in the plain build: linked statically, each of the 120 instrumented
  # test programs carried its own copy of the whole server, 170 MB of it (UBSan's check data
  # alone half of that), 23 GB in all, and a CI machine with less free disk failed its
  # builds and tests on writes. Shared, they take 5 GB, and a program starts 0.1 s slower.
  # A sanitized program is still slow to start, so each runs as four processes over shares
  # of its cases instead of one process per case.
  mkdir -p "$asan"
  rm -f "$asan/build-ended"
  ( cmake -S "$root" -B "$asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" -DTOLVANE_SANITIZE=ON -DTOLVANE_SHARED_LIBS=ON -DTOLVANE_TEST_SHARDS=4 -DTOLVANE_BATCHED_BUILD=ON \
      -DTOLVANE_EMBED_FRONTEND=OFF -DTOLVANE_BUILD_DESKTOP=OFF -DTOLVANE_BUILD_BENCH=OFF "${cache_args[@]}" >/dev/null &&
    ASAN_OPTIONS=detect_leaks=0 CCACHE_STATSLOG="$asan/ccache-stats.log" nice -n 10 ninja -C "$asan" -j "$sanitized_jobs" >"$asan/build.log" 2>&1 ||
      { tail -n 60 "$asan/build.log"; touch "$asan/build-ended"; exit 1; }
    touch "$asan/build-ended"
    cd "$asan" && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0" TOLVANE_OFFICE_FILES_EXPECTED=1 nice -n 10 ctest --output-on-failure -j "$jobs" ) >"$asan/tests.log" 2>&1 &
  asan_pid=$!
fi

if ((thread_sanitized)); then
  # Only the programs above and the stand-ins they start; -O1 as in the other sanitized build.
  mkdir -p "$tsan"
  ((jobs < 4)) && echo "   the ThreadSanitizer leg runs unit_core only: $jobs cores are too few to build the servers' programs too in time"
  tsan_tests="^($(IFS='|'; echo "${tsan_programs[*]}"))[.]"
  # It builds once the other sanitized build is done, so that the two do not compile and
  # link at once.
  ( while ((sanitized)) && [[ ! -e "$asan/build-ended" ]]; do sleep 5; done
    cmake -S "$root" -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" -DTOLVANE_THREAD_SANITIZE=ON -DTOLVANE_TEST_SHARDS=4 -DTOLVANE_BATCHED_BUILD=ON \
      -DTOLVANE_EMBED_FRONTEND=OFF -DTOLVANE_BUILD_DESKTOP=OFF -DTOLVANE_BUILD_BENCH=OFF "${cache_args[@]}" >/dev/null &&
    CCACHE_STATSLOG="$tsan/ccache-stats.log" nice -n 10 ninja -C "$tsan" -j "$sanitized_jobs" "${tsan_programs[@]}" stand_in_raven stand_in_ostrich >"$tsan/build.log" 2>&1 ||
      { tail -n 60 "$tsan/build.log"; exit 1; }
    # The cases that measure the allocator's and the kernel's pages are left out: the
    # sanitizer's own allocator and shadow memory stand between them and what they measure.
    cd "$tsan" && GTEST_FILTER='-Prefault.*:ReleaseFreeMemory.*' \
      TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" nice -n 10 ctest --output-on-failure -j "$jobs" -R "$tsan_tests" ) >"$tsan/tests.log" 2>&1 &
  tsan_pid=$!
fi

if ((fuzz)); then
  mkdir -p "$fuzz_build"
  TOLVANE_FUZZ_BUILD_DIR="$fuzz_build" CCACHE_STATSLOG="$fuzz_build/ccache-stats.log" nice -n 15 bash "$root/scripts/fuzz.sh" --build-only >"$fuzz_build/build.log" 2>&1 &
  fuzz_build_pid=$!
fi

phase "Building"
bash "$root/scripts/build.sh" "$build"
mkdir -p "$root/artifacts"

if ((release)); then
  # Only checks that it builds, beside the tests: file by file, as a packager builds (the
  # other builds compile in batches, which would hide a file's missing include), the test
  # files too (each then compiles on its own, and with -O3's warnings), after the plain
  # build, at the sanitized build's priority (below the tests'), and on half the cores, so
  # that its compilers and the sanitized build's fit in memory together. The interface is
  # the same bytes in every build; the plain build has made it.
  # Uncached, the test files cost about 27 CPU-minutes at -O3 beside the program's 14, and a
  # whole uncached run about 180: on fewer than four cores that would not fit in the 90
  # minutes CI has, so there the check covers the program alone.
  release_tests=ON
  if ((jobs < 4)); then
    release_tests=OFF
    echo "   the Release check builds the program only: $jobs cores are too few to also build its tests in time"
  fi
  mkdir -p "$release_build"
  ( cmake -S "$root" -B "$release_build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVANE_EMBED_FRONTEND=OFF \
      -DTOLVANE_BUILD_TESTS="$release_tests" -DTOLVANE_BUILD_BENCH=OFF "${cache_args[@]}" >/dev/null &&
    CCACHE_STATSLOG="$release_build/ccache-stats.log" nice -n 10 ninja -C "$release_build" -j "$(( (jobs + 1) / 2 ))" ) >"$release_build/build.log" 2>&1 &
  release_pid=$!
fi

status=0
phase "Lock annotations, checked by clang"
if ! bash "$root/scripts/thread-safety-check.sh" 2>&1 | tee "$build/thread-safety-check.log"; then status=1; fi

# The interface tests and the second pass below need only a core or two between them, and
# the C++ tests leave cores idle while their longer cases wait on servers and children: both
# run beside them.
phase "C++ unit and HTTP tests; beside them the interface tests and the second pass below"
(cd "$root/frontend" && npm test --silent) >"$build/interface-tests.log" 2>&1 &
interface_pid=$!
# As a user has it, with nothing beside the clone: the programs that read ../shared again,
# with it hidden from them, so that every test that needs it skips instead of failing. Each
# program runs once over all its cases, since most of them only skip here.
# Its Word and PowerPoint files go apart from the ones the first pass has the readers check.
no_shared="$(mktemp -d)" no_shared_office="$(mktemp -d)"
TOLVANE_SHARED_DIR="$no_shared" TOLVANE_OFFICE_FILES_DIR="$no_shared_office" bash "$root/scripts/run-test-programs.sh" "$build" shared "$(( (jobs + 1) / 2 ))" \
  >"$build/without-shared.log" 2>&1 &
no_shared_pid=$!
# Every writer of Word and PowerPoint files runs here, so the readers' check fails on none.
# Each leg's output is kept in a log too, for the short account of failures at the end.
if ! (cd "$build" && TOLVANE_OFFICE_FILES_EXPECTED=1 ctest --output-on-failure -j "$jobs") 2>&1 | tee "$build/tests.log"; then status=1; fi

phase "C++ tests that read ../shared, run again without it (the lines of $build/without-shared.log)"
report_job "$no_shared_pid" "$build/without-shared.log" 1000 1000
rm -rf "$no_shared" "$no_shared_office"

phase "Interface tests (the last lines of $build/interface-tests.log)"
report_job "$interface_pid" "$build/interface-tests.log" 8 300

phase "End-to-end tests, $e2e_jobs files at once"
# The files that take longest start first, so that none is left running alone at the end.
mapfile -t e2e_files < <(cd "$root/tests/e2e" && find . -name '*.test.mjs' -not -path './node_modules/*' | sort)
e2e_first=(./view-walk-1440.test.mjs ./view-walk-1000.test.mjs ./data-import.test.mjs ./results.test.mjs ./interface-walk.test.mjs
  ./calibration.test.mjs ./scenario-views.test.mjs ./model-setup.test.mjs)
e2e_ordered=()
for file in "${e2e_first[@]}"; do [[ -f "$root/tests/e2e/$file" ]] && e2e_ordered+=("$file"); done
for file in "${e2e_files[@]}"; do [[ " ${e2e_first[*]} " == *" $file "* ]] || e2e_ordered+=("$file"); done
if ! (cd "$root/tests/e2e" && node --test --test-concurrency="$e2e_jobs" "${e2e_ordered[@]}") 2>&1 | tee "$build/e2e-tests.log"; then
  status=1
fi


if ((sanitized)); then
  phase "C++ tests with AddressSanitizer and UBSan (the last lines of $asan/tests.log)"
  report_job "$asan_pid" "$asan/tests.log" 12 300
  cache_report "$asan/ccache-stats.log" "sanitized build"
fi

if ((thread_sanitized)); then
  phase "C++ tests of concurrent work with ThreadSanitizer (the last lines of $tsan/tests.log)"
  report_job "$tsan_pid" "$tsan/tests.log" 12 300
  cache_report "$tsan/ccache-stats.log" "thread-sanitized build"
fi

if ((release)); then
  phase "Release build (the last lines of $release_build/build.log)"
  report_job "$release_pid" "$release_build/build.log" 2 80
  cache_report "$release_build/ccache-stats.log" "Release build"
fi

if ((fuzz)); then
  # Alone on the machine: each input has a second, and a loaded machine would make slow
  # inputs of sound ones.
  phase "Fuzz targets, 30 s each on their seeds"
  if wait "$fuzz_build_pid"; then
    cache_report "$fuzz_build/ccache-stats.log" "fuzzing build"
    TOLVANE_FUZZ_BUILD_DIR="$fuzz_build" TOLVANE_FUZZ_SEEDS_ONLY=1 TOLVANE_FUZZ_CORPUS="$root/artifacts/fuzz" \
      TOLVANE_FUZZ_JOBS="$jobs" bash "$root/scripts/fuzz.sh" 30 2>&1 | tee "$build/fuzz.log" || status=1
  else
    tail -n 60 "$fuzz_build/build.log"
    status=1
  fi
fi

phase "Done"
echo "   the least free space on the disk during the run: $(sort -n "$disk_samples" | head -n 1) GB"
rm -f "$disk_samples"
if ((status != 0)); then
  echo "== What failed, in short (the whole logs are named)"
  bash "$root/scripts/failure-digest.sh" "lock annotations=$build/thread-safety-check.log" "C++ tests=$build/tests.log" \
    "C++ tests without ../shared=$build/without-shared.log" "interface tests=$build/interface-tests.log" \
    "end-to-end tests=$build/e2e-tests.log" "sanitized build=$asan/build.log" "sanitized tests=$asan/tests.log" \
    "thread-sanitized build=$tsan/build.log" "thread-sanitized tests=$tsan/tests.log" \
    "Release build=$release_build/build.log" "fuzzing build=$fuzz_build/build.log" "fuzz targets=$build/fuzz.log"
fi
exit $status
