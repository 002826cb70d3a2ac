#!/usr/bin/env bash
# scripts/package makes both packages; the Debian one passes lintian and says
# what it suggests; each holds its files and none of the source tree's
# scripts, and from where each is unpacked the program prints its version and
# makes a 256 MiB run; the manual page renders without warnings.
# Usage: package_test.sh <version>
set -euo pipefail
. "$(dirname "$0")/common.sh"
Version=$1
Source=$(cd "$(dirname "$0")/../.." && pwd)
need_tools lintian dpkg-deb man unzip wine cpack

"$Source/scripts/package" "$Tmp/out" >"$Tmp/package.log" 2>&1 || { cat "$Tmp/package.log"; fail "scripts/package"; }
Deb=$Tmp/out/kelvarin_${Version}_amd64.deb
Zip=$Tmp/out/Kelvarin-${Version}-win64.zip
[ -f "$Deb" ] && [ -f "$Zip" ] || fail "no $(basename "$Deb") and $(basename "$Zip") in: $(ls "$Tmp/out")"

lintian "$Deb" >"$Tmp/lintian" 2>&1 || true
! grep '^E: ' "$Tmp/lintian" || fail "lintian reports errors"

# The exact lines of a 256 MiB run, its rate left out, and its stall lines:
# a loaded machine may take a second for a chunk.
expect_run() {
  local Folder=$1
  shift
  local Got
  Got=$("$@" -testpath "$Folder" -totalsize 256M | tr -d '\r' | sed -E -e '/^\[STALL\] /d' \
    -e 's/^(Complete\. Avg: )[0-9.]+ MB\/s$/\1<rate>/')
  local Expected="Safe: Low pressure. 1x TRIM thread. Prealloc.
Path: $Folder
Flush: OnGB | Adaptive: False | SMART: False | NVMeLogs: False
Pre-allocating 0 GB...
Complete. Avg: <rate>"
  [ "$Got" = "$Expected" ] || fail "$* -testpath $Folder -totalsize 256M printed:"$'\n'"$Got"
  [ ! -e "${Folder#Z:}" ] || fail "the run left $Folder"
}

# The files under $1 that begin with #!: the documents' scripts (docs/make-*)
# run only from the source tree, and the packages carry no script.
scripts_in() {
  find "$1" -type f -print0 | while IFS= read -r -d '' File; do
    [ "$(head -c 2 "$File")" != '#!' ] || echo "${File#"$1"/}"
  done
}

# Debian: unpacked, not installed.
mkdir "$Tmp/root"
dpkg-deb -x "$Deb" "$Tmp/root"
Exe=$Tmp/root/usr/bin/kelvarin
for File in usr/share/man/man1/kelvarin.1.gz usr/share/bash-completion/completions/kelvarin \
  usr/share/doc/kelvarin/copyright usr/share/doc/kelvarin/changelog.gz usr/share/doc/kelvarin/README.md \
  usr/share/doc/kelvarin/docs/fleet.md usr/share/doc/kelvarin/examples/kelvarin-alerts.yml; do
  [ -f "$Tmp/root/$File" ] || fail "the package has no /$File"
done
[ ! -e "$Tmp/root/etc" ] || fail "the package installs under /etc"
[ -z "$(scripts_in "$Tmp/root")" ] || fail "the package ships the scripts" $(scripts_in "$Tmp/root")
[ "$(dpkg-deb -f "$Deb" Suggests)" = "nvme-cli, prometheus-node-exporter" ] ||
  fail "the package suggests [$(dpkg-deb -f "$Deb" Suggests)]"
# No home page to name.
[ -z "$(dpkg-deb -f "$Deb" Homepage)" ] || fail "the package names a home page: $(dpkg-deb -f "$Deb" Homepage)"
[ "$("$Exe" -version)" = "Kelvarin $Version" ] || fail "$Exe -version printed: $("$Exe" -version)"
expect_run "$Tmp/deb-run" "$Exe"

MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "$Tmp/root/usr/share/man/man1/kelvarin.1.gz" >"$Tmp/man.txt" 2>"$Tmp/man.err" ||
  fail "man -l failed: $(cat "$Tmp/man.err")"
[ ! -s "$Tmp/man.err" ] || fail "man --warnings: $(cat "$Tmp/man.err")"
grep -q "Kelvarin $Version" "$Tmp/man.txt" || fail "the manual page does not name version $Version"

# Windows: the zip's folder alone, under wine.
mkdir "$Tmp/zip"
unzip -q "$Zip" -d "$Tmp/zip"
Folder=$Tmp/zip/Kelvarin-$Version-win64
for File in Kelvarin.exe README.md LICENSE docs/fleet.md notices/nlohmann-json.txt \
  notices/mingw-w64-runtime.txt notices/winpthreads.txt; do
  [ -f "$Folder/$File" ] || fail "the zip has no Kelvarin-$Version-win64/$File"
done
[ -z "$(scripts_in "$Folder")" ] || fail "the zip ships the scripts" $(scripts_in "$Folder")
export WINEDEBUG=-all
# A wine server that ends by itself once idle, as the end-to-end tests start it.
wineserver -p30 >/dev/null 2>&1 </dev/null || true
[ "$(wine "$Folder/Kelvarin.exe" -version | tr -d '\r')" = "Kelvarin $Version" ] || fail "Kelvarin.exe -version"
expect_run "Z:$Tmp/zip-run" wine "$Folder/Kelvarin.exe"
echo "$(basename "$Deb") and $(basename "$Zip"): installed files, lintian, -version, 256 MiB runs, manual page"
