#!/usr/bin/env bash
# Prints, for each log given as <what>=<file>, the few lines that say what failed in it: the
# failed tests' names, each test framework's first failure lines, sanitizer reports and
# compiler errors. A CI page keeps only the start and the end of a long run's output, where
# the legs' own logs are cut; this goes at the end.
#   scripts/failure-digest.sh "C++ tests=build/tests.log" "sanitized tests=build-asan/tests.log" ...
set -uo pipefail
lines_per_log="${TOLVANE_DIGEST_LINES:-14}"
# The lines worth reading first, in every framework's words: CTest's list of failed tests and
# its timeouts, GoogleTest's failure lines and the name of the failed case, the sanitizers'
# first report lines, the test programs' runner, node's test runner, Vitest, the compilers.
pattern='^[[:space:]]*[0-9]+ - .*\((Failed|Timeout|SEGFAULT|Subprocess aborted|Child aborted|Exception|Not Run)\)$'
pattern+='|\*\*\*(Timeout|Failed|Exception)|: Failure$|^\[  FAILED  \] [A-Za-z]'
pattern+='|ERROR: AddressSanitizer|ERROR: LeakSanitizer|runtime error:|WARNING: ThreadSanitizer|^SUMMARY: '
pattern+='|^[[:space:]]*FAILED: |^not ok |^[[:space:]]*(FAIL|×) |error: |ninja: build stopped'
for entry in "$@"; do
  what="${entry%%=*}" log="${entry#*=}"
  [[ -f "$log" ]] || continue
  # A failure line's next line holds the expected and actual values.
  found="$(grep -E -A1 -- "$pattern" "$log" 2>/dev/null | grep -v '^--$' | awk '!seen[$0]++' | cut -c1-220)"
  [[ -n "$found" ]] || continue
  echo "-- $what ($log):"
  head -n "$lines_per_log" <<<"$found" | sed 's/^/   /'
  total="$(wc -l <<<"$found")"
  ((total > lines_per_log)) && echo "   … $((total - lines_per_log)) more lines in the log"
done
exit 0
