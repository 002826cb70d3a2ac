# Shared by the package tests: a temporary folder of the test's own, removed
# at the end, and the skip that ctest counts (exit code 77).
Tmp=$(mktemp -d "${TMPDIR:-/tmp}/kelvarin-package-test.XXXXXX")
trap 'rm -rf "$Tmp"' EXIT

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

need_tools() {
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "SKIPPED: $tool is not installed"; exit 77; }
  done
}

# The options of the usage text, one a line.
usage_options() {
  "$1" -h | grep -oE '^ +--?[a-z]+' | tr -d ' ' | sort -u
}

# True when the program takes $2 as an option: with -h after it, an option it
# has prints the usage text, the version or a missing value, never this.
program_has_option() {
  local Output
  Output=$("$1" "$2" -h 2>&1) || true
  [[ $Output != "Exception: Unknown parameter: "* ]]
}
