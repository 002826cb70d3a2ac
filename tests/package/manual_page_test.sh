#!/usr/bin/env bash
# The manual page names every option of the usage text, and none that the
# program does not have; it has the sections a user looks for, and the program
# reads no environment variable of its own, as its ENVIRONMENT says.
# Usage: manual_page_test.sh <kelvarin> <kelvarin.1>
set -euo pipefail
. "$(dirname "$0")/common.sh"
Exe=$1
Page=$2

usage_options "$Exe" >"$Tmp/usage"
[ -s "$Tmp/usage" ] || fail "no options in the usage text of $Exe"
# Options are written \-name or \-\-name, after anything but a letter or digit
# (re\-creating, 4096\-byte are words).
grep -oP '(?<![A-Za-z0-9])\\-(\\-)?[a-z][a-z0-9]*' "$Page" | sed 's/\\-/-/g' | sort -u >"$Tmp/page"

Missing=$(comm -23 "$Tmp/usage" "$Tmp/page")
[ -z "$Missing" ] || fail "options of the usage text that $Page does not name:" $Missing
while read -r Option; do
  program_has_option "$Exe" "$Option" || fail "$Page names $Option, which $Exe does not have"
done <"$Tmp/page"
for Section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" ENVIRONMENT SIGNALS "SEE ALSO"; do
  grep -qxE "\.SH \"?$Section\"?" "$Page" || fail "$Page has no $Section section"
done
need_tools nm
Reads=$(nm -D --undefined-only "$Exe" | grep -owE 'getenv|secure_getenv|environ|__environ' | sort -u) || true
[ -z "$Reads" ] || fail "$Exe reads environment variables of its own:" $Reads
echo "$(wc -l <"$Tmp/page") options in the page, $(wc -l <"$Tmp/usage") in the usage text: all agree"
