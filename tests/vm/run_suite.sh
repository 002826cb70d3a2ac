#!/usr/bin/env bash
# Runs one suite of the rig's tests for ctest: its exit code when any test
# failed, 77 (skipped) only when every test of it skipped (no guest can boot
# here, or the program lacks what the suite waits for), else 0. A skip beside
# a failure never hides the failure.
set -uo pipefail
Out=$("$@" 2>&1)
Code=$?
printf '%s\n' "$Out"
[ "$Code" -ne 0 ] && exit "$Code"
if grep -q '^\[  SKIPPED \]' <<<"$Out" && grep -q '^\[  PASSED  \] 0 tests' <<<"$Out"; then
  exit 77
fi
exit 0
