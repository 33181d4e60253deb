#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer (AddressSanitizer and UBSan on) and runs each
# one for the given time, about half the machine's cores at once.
#   scripts/fuzz.sh [seconds per target, default 600] [target name ...]
#   scripts/fuzz.sh --build-only
# Corpora live outside the checkout, in ${TOLVANE_FUZZ_CORPUS:-~/.cache/tolvane-fuzz}/<name>,
# seeded on first use from the target's seed list; inputs that fail land in
# <that folder>/findings/<name>/. Exits non-zero on any finding.
#   TOLVANE_FUZZ_BUILD_DIR  the fuzz build folder (default <checkout>/build-fuzz)
#   TOLVANE_FUZZ_JOBS       targets run at once (default nproc/2)
#   TOLVANE_FUZZ_SEEDS_ONLY=1  start from the seeds alone each time (CI), not a kept corpus
#   TOLVANE_FUZZ_PREBUILT=1    run the targets already in the build folder, without building
# A sanitizer's report anywhere in a target's log counts as a finding, a child process's
# included: a reader that runs outside code in a child must not hide what it found there.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_only=0
if [[ "${1:-}" == --build-only ]]; then
  build_only=1
  shift
fi
seconds="${1:-600}"
shift || true
build="${TOLVANE_FUZZ_BUILD_DIR:-$root/build-fuzz}"
store="${TOLVANE_FUZZ_CORPUS:-$HOME/.cache/tolvane-fuzz}"
fixtures="${TOLVANE_SHARED_DIR:-$root/../shared}/fixtures"
cores="$(nproc)"
jobs="${TOLVANE_FUZZ_JOBS:-$(( cores > 3 ? cores / 2 : 1 ))}"

prebuilt="${TOLVANE_FUZZ_PREBUILT:-0}"
if ((prebuilt)); then
  :
elif ! command -v clang++ >/dev/null || [[ ! -d "$(clang++ -print-resource-dir 2>/dev/null)/lib/linux" ]]; then
  bash "$root/scripts/install-deps.sh"
fi

source "$root/scripts/compiler-cache.sh"
if ((prebuilt)); then
  :
elif [[ ! -f "$build/build.ninja" ]]; then
  # -O1 keeps the sanitizers' reports readable and runs close to full speed. No precompiled
  # headers: clang writes the build folder into them, so no compile that used one would find
  # its object in the compiler cache from a checkout in another folder (as CI's always is).
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DTOLVANE_FUZZ=ON -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON -DTOLVANE_BATCHED_BUILD=ON \
    "${cache_args[@]}" >/dev/null
fi
# The build runs a tool that links fontconfig, whose caches live until exit.
((prebuilt)) || ASAN_OPTIONS=detect_leaks=0 ninja -C "$build" -j "${TOLVANE_FUZZ_BUILD_JOBS:-$cores}" fuzz_targets
((build_only)) && exit 0

if (($#)); then
  names=("$@")
else
  names=()
  for src in "$root"/tests/fuzz/*_fuzz.cpp; do
    n="$(basename "$src" _fuzz.cpp)"
    names+=("$n")
  done
fi

# The files a seed list names: one source per line, a path under the fixtures (or under the
# checkout when it starts with "tests/") and an optional file-name suffix for folders.
seed_files() {
  local line where suffix base
  [[ -f "$1" ]] || return 0
  while IFS= read -r line || [[ -n "$line" ]]; do
    [[ -z "$line" || "$line" == \#* ]] && continue
    read -r where suffix _ <<<"$line" || true
    [[ "$where" == tests/* ]] && base="$root" || base="$fixtures"
    if [[ -f "$base/$where" ]]; then
      echo "$base/$where"
    elif [[ -d "$base/$where" ]]; then
      find "$base/$where" -type f -name "*${suffix:-}" -print
    fi
  done <"$1"
}

# A timeout or a slow unit can be the machine's own: a guest its host stops for seconds
# stops the fuzzer's clock too. Such an input is run again alone, and one that takes well
# under its second each of three times was not slow itself.
ran_fast_alone() {
  local name="$1" unit="$2" i ms
  for i in 1 2 3; do
    ms="$("$build/tests/fuzz/fuzz_$name" -timeout=1 "$unit" 2>&1 | sed -n 's/^Executed .* in \([0-9]*\) ms$/\1/p')"
    [[ -n "$ms" ]] && ((ms < 250)) || return 1
  done
}

run_target() {
  local name="$1" corpus="$store/$name" found="$store/findings/$name" log="$store/logs/$name.log"
  rm -f "$log.failed"
  if [[ "${TOLVANE_FUZZ_SEEDS_ONLY:-0}" == 1 ]]; then
    corpus="$(mktemp -d)"
  fi
  mkdir -p "$corpus" "$found" "$(dirname "$log")"
  # A target's seed list may cap the input size ("#max_len N"): the readers of whole files
  # slow down with every byte, and what they find is found in small inputs. Seeds larger
  # than the cap are cut to their first whole lines within it as the corpus is made (the
  # shared fixtures are read where they are, never copied into the checkout).
  local cap=() max_len
  max_len="$(grep -m 1 -o '^#max_len [0-9]*' "$root/tests/fuzz/$name.seeds" 2>/dev/null | grep -o '[0-9]*$' || true)"
  [[ -n "$max_len" ]] && cap=(-max_len="$max_len")
  if [[ -z "$(ls -A "$corpus")" ]]; then
    local i=0 f seed
    while IFS= read -r f; do
      seed="$corpus/seed-$((i++))-$(basename "$f")"
      if [[ -n "$max_len" ]] && (($(stat -c %s "$f") > max_len)); then
        head -c "$max_len" "$f" | sed '$d' >"$seed"
      else
        cp "$f" "$seed"
      fi
    done < <(seed_files "$root/tests/fuzz/$name.seeds")
    [[ -d "$root/tests/fuzz/regressions/$name" ]] && cp "$root/tests/fuzz/regressions/$name"/* "$corpus/" 2>/dev/null || true
  fi
  local status=0
  # No fill of new allocations: it only makes reads of uninitialised memory repeatable,
  # which AddressSanitizer does not report anyway, and it cost the readers that allocate
  # per line close to half their time.
  ASAN_OPTIONS=abort_on_error=1:detect_leaks=1:max_malloc_fill_size=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$build/tests/fuzz/fuzz_$name" "$corpus" -max_total_time="$seconds" -timeout=1 -rss_limit_mb=2048 "${cap[@]}" \
    -artifact_prefix="$found/" -print_final_stats=1 >"$log" 2>&1 || status=$?
  [[ "${TOLVANE_FUZZ_SEEDS_ONLY:-0}" == 1 ]] && rm -rf "$corpus"
  local runs speed findings reports
  runs="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo '?')"
  speed="$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo '?')"
  findings="$(grep -c '^artifact_prefix=\|Test unit written to' "$log" || true)"
  # Each sanitizer report ends with its summary line, whichever process wrote it.
  reports="$(grep -c -E '^SUMMARY: [A-Za-z]+Sanitizer' "$log" || true)"
  ((reports > findings)) && findings=$reports
  local unit stalls=()
  while IFS= read -r unit; do
    case "$(basename "$unit")" in
      timeout-* | slow-unit-*) ran_fast_alone "$name" "$unit" && stalls+=("$unit") ;;
    esac
  done < <(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log")
  findings=$((findings - ${#stalls[@]}))
  if ((status != 0)) && ((findings <= 0)) && ((${#stalls[@]} == 0)); then findings=1; fi
  ((findings < 0)) && findings=0
  printf '%-28s runs %-10s exec/s %-8s findings %s\n' "$name" "${runs:-?}" "${speed:-?}" "$findings"
  for unit in "${stalls[@]}"; do
    echo "    not counted: $unit ran in under 250 ms alone, three times over; the machine had stalled"
  done
  if ((findings)); then
    grep -m 3 -E 'ERROR|SUMMARY|Test unit written' "$log" | sed 's/^/    /' || true
    echo "    log: $log"
    touch "$log.failed"
  fi
}

echo "Fuzzing ${#names[@]} targets for $seconds s each, $jobs at a time"
for name in "${names[@]}"; do
  # A target starts as soon as one before it ends.
  while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
  run_target "$name" &
done
wait
failed=0
for name in "${names[@]}"; do
  [[ -e "$store/logs/$name.log.failed" ]] && failed=1
done
exit $failed
