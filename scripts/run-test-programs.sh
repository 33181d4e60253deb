#!/usr/bin/env bash
# Runs the CTest tests of one label a whole GoogleTest program at a time instead of one
# process per case: for a second pass over tests that already ran case by case, where what
# counts is that every case passes or skips, and starting a program and its server once per
# case would cost more than the cases do. Tests that are not GoogleTest cases run through
# CTest as usual. Prints each failed program's output; exits non-zero if any failed.
#   scripts/run-test-programs.sh BUILD_DIR LABEL_REGEX JOBS
set -euo pipefail
build="$1" label="$2" jobs="$3"
logs="$(mktemp -d)"
trap 'rm -rf "$logs"' EXIT

# One line per program: its working folder and path; "ctest <name>" for any other test.
plan="$(cd "$build" && ctest -N -L "$label" --show-only=json-v1 | python3 -c '
import json, sys
programs, others = {}, []
for test in json.load(sys.stdin)["tests"]:
    command = test.get("command", [])
    props = {p["name"]: p["value"] for p in test.get("properties", [])}
    # The set-up and clean-up of fixtures come with the tests that need them, and belong to
    # the first pass: the office files readers check its folder, which the clearing would empty.
    if "FIXTURES_SETUP" in props or "FIXTURES_CLEANUP" in props:
        continue
    if any(arg.startswith("--gtest_filter=") for arg in command[1:]):
        programs.setdefault(command[0], props.get("WORKING_DIRECTORY", "."))
    else:
        others.append(test["name"])
for program, folder in sorted(programs.items()):
    print("program", folder, program)
for name in others:
    print("ctest", name)
')"

status=0
programs=$(grep -c '^program ' <<<"$plan" || true)
echo "   $programs programs, each as one process, $jobs at once"
run_program() {
  local folder=$1 program=$2 log
  log="$logs/$(basename "$program").log"
  if (cd "$folder" && "$program" --gtest_brief=1 >"$log" 2>&1); then
    echo "   passed: $(basename "$program"): $(grep -E '^\[ +(PASSED|SKIPPED) +\]' "$log" | sed 's/^\[ *\([A-Z]*\) *\] /\1 /; s/, listed below://' | paste -sd' ' -)"
  else
    echo "   FAILED: $(basename "$program")"
    cat "$log"
    return 1
  fi
}
export -f run_program
export logs
grep '^program ' <<<"$plan" | cut -d' ' -f2- |
  xargs -P "$jobs" -L 1 bash -c 'run_program "$0" "$1"' || status=1

others=$(grep '^ctest ' <<<"$plan" | cut -d' ' -f2- | sed 's/[][\\.^$*+?(){}|]/\\&/g; s/.*/^&$/' | paste -sd'|' || true)
if [[ -n "$others" ]]; then
  (cd "$build" && ctest --output-on-failure -j "$jobs" -R "$others" -FA '.*') || status=1
fi
exit $status
