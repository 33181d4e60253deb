#!/usr/bin/env bash
# scripts/fuzz.sh against stand-in fuzz targets: a sanitizer's report written by a target's
# child process is a finding and fails the run, though the target itself ends cleanly; a
# clean target passes; a timeout is a finding when its input is slow alone too, and is not
# when the input runs fast alone (the machine had stalled).
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/build/tests/fuzz"

# A target that ends well while a child it started reports an over-read and aborts, as a
# sandboxed reader's child does.
cat >"$work/build/tests/fuzz/fuzz_planted" <<'TARGET'
#!/usr/bin/env bash
bash -c 'echo "==4242==ERROR: AddressSanitizer: stack-buffer-overflow on address 0x7ffc" >&2
         echo "SUMMARY: AddressSanitizer: stack-buffer-overflow (libc.so.6+0x2a1b3) in iconv" >&2
         kill -ABRT $$'
echo "Done 100 runs in 1 second(s)" >&2
echo "stat::number_of_executed_units: 100" >&2
echo "stat::average_exec_per_sec:     100" >&2
exit 0
TARGET
cat >"$work/build/tests/fuzz/fuzz_clean" <<'TARGET'
#!/usr/bin/env bash
echo "Done 100 runs in 1 second(s)" >&2
echo "stat::number_of_executed_units: 100" >&2
echo "stat::average_exec_per_sec:     100" >&2
exit 0
TARGET
# Fuzzing (a folder argument) ends in a timeout; the input run alone (a file argument)
# takes the given milliseconds.
timing_out_target() {
  cat >"$work/build/tests/fuzz/fuzz_$1" <<TARGET
#!/usr/bin/env bash
for arg; do
  if [[ -f "\$arg" ]]; then echo "Executed \$arg in $2 ms" >&2; exit 0; fi
  if [[ -d "\$arg" ]]; then corpus="\$arg"; fi
  if [[ "\$arg" == -artifact_prefix=* ]]; then prefix="\${arg#-artifact_prefix=}"; fi
done
echo "==1== ERROR: libFuzzer: timeout after 1 seconds" >&2
echo x >"\${prefix}timeout-1234"
echo "artifact_prefix='\$prefix'; Test unit written to \${prefix}timeout-1234" >&2
echo "SUMMARY: libFuzzer: timeout" >&2
exit 70
TARGET
}
timing_out_target stalled 4
timing_out_target slow 900
chmod +x "$work/build/tests/fuzz/"fuzz_*

run() {
  TOLVANE_FUZZ_PREBUILT=1 TOLVANE_FUZZ_BUILD_DIR="$work/build" TOLVANE_FUZZ_CORPUS="$work/store" TOLVANE_FUZZ_JOBS=1 \
    bash "$root/scripts/fuzz.sh" 1 "$@"
}

failed=0
# Runs one target: the run must fail or pass as told, and print every pattern given.
expect() {
  local target="$1" should_fail="$2" why="$3" out status ok=1 pattern
  shift 3
  out="$(run "$target" 2>&1)"
  status=$?
  if ((should_fail)); then ((status != 0)) || ok=0; else ((status == 0)) || ok=0; fi
  for pattern; do grep -q "$pattern" <<<"$out" || ok=0; done
  if ((!ok)); then
    echo "$why (exit $status):"
    echo "$out"
    failed=1
  fi
}
expect planted 1 "A child's sanitizer report was not counted" 'planted .*findings 1'
expect clean 0 "A clean target was not reported clean" 'clean .*exec/s 100 .*findings 0'
expect stalled 0 "A timeout whose input runs fast alone was counted" 'stalled .*findings 0' 'not counted: .*timeout-1234'
expect slow 1 "A timeout whose input is slow alone too was not counted" 'slow .*findings 1'
exit $failed
