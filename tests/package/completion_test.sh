#!/usr/bin/env bash
# The bash completion offers the options, the values of -mode, -flushmode and -passmode,
# folders after -testpath and files after the output options, in any case as the
# program takes them, and each option only while it is not on the line.
# Usage: completion_test.sh <kelvarin> <completion script>
set -euo pipefail
. "$(dirname "$0")/common.sh"
Exe=$1
Script=$2
[ -f /usr/share/bash-completion/bash_completion ] || { echo "SKIPPED: bash-completion is not installed"; exit 77; }

mkdir -p "$Tmp/files/folder a" "$Tmp/files/other"
: >"$Tmp/files/run.json"

# The words that <Tab> gives after the command line $1 (its last word is the
# one being completed), one a line, sorted; in a bash that loaded the script
# the way bash-completion does.
complete_line() {
  bash --norc --noprofile -c '
    . /usr/share/bash-completion/bash_completion
    . "$1"
    read -ra COMP_WORDS <<<"$2"
    [[ $2 == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$2
    COMP_POINT=${#COMP_LINE}
    Function=$(complete -p kelvarin | sed -E "s/.*-F ([^ ]+).*/\1/")
    "$Function" kelvarin "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf "%s\n" "${COMPREPLY[@]}"' _ "$Script" "$1" | sed '/^$/d' | LC_ALL=C sort
}

expect() {
  local Got
  Got=$(complete_line "$1")
  [ "$Got" = "$2" ] || fail "kelvarin completion of '$1': expected [$2], got [$Got]"
}

F=$Tmp/files
expect "kelvarin -mo" "-mode"
expect "kelvarin -mode " $'kc3000\nsafe\ntorture'
expect "kelvarin -mode t" "torture"
expect "kelvarin -flushmode " $'always\nnever\nongb'
expect "kelvarin -testpath $F/" "$F/folder a"$'\n'"$F/other"
expect "kelvarin -jsonpath $F/r" "$F/run.json"
expect "kelvarin -metricsfile $F/" "$F/folder a"$'\n'"$F/other"$'\n'"$F/run.json"
expect "kelvarin -passmode " $'overwrite\nrecreate'
expect "kelvarin -totalsize " ""
expect "kelvarin -duration " ""

# Options and names in any case.
expect "kelvarin -TestPath $F/" "$F/folder a"$'\n'"$F/other"
expect "kelvarin -JSONPATH $F/r" "$F/run.json"
expect "kelvarin -Mode " $'kc3000\nsafe\ntorture'
expect "kelvarin -mode T" "torture"
expect "kelvarin -FlushMode O" "ongb"
expect "kelvarin -PassMode R" "recreate"
expect "kelvarin -TotalSize " ""
expect "kelvarin -Test" "-testpath"
# Once on the line, an option is not offered again, nor its other names.
expect "kelvarin -keepfiles -keep" ""
expect "kelvarin -KeepFiles -testpath $F -keep" ""
expect "kelvarin -verify -verif" "-verifyonly"
expect "kelvarin -testpath $F -te" "-telemetrypath"
expect "kelvarin --HELP -h" $'-health\n-healthdevice'
expect "kelvarin -healthdevice /dev/nvme0n" ""
expect "kelvarin -version --v" ""

# Every option of the usage text, and nothing the program does not have.
complete_line "kelvarin -" >"$Tmp/offered"
usage_options "$Exe" >"$Tmp/usage"
Missing=$(LC_ALL=C comm -23 <(LC_ALL=C sort "$Tmp/usage") "$Tmp/offered")
[ -z "$Missing" ] || fail "options of the usage text that the completion does not offer:" $Missing
while read -r Option; do
  program_has_option "$Exe" "$Option" || fail "the completion offers $Option, which $Exe does not have"
done <"$Tmp/offered"
# After any option (and its value), typed in capitals, every other option and
# none of that one's names.
"$Exe" -h | grep -oE '^ +-[a-z]+ [^ ]' | awk '{print $1}' | sort -u >"$Tmp/with-value"
names_of() {
  case $1 in
    -version | --version) printf '%s\n' -version --version ;;
    -h | -help | --help) printf '%s\n' -h -help --help ;;
    *) echo "$1" ;;
  esac
}
for Option in $(cat "$Tmp/offered"); do
  Line="kelvarin ${Option^^}"
  ! grep -qxF -- "$Option" "$Tmp/with-value" || Line+=" value"
  expect "$Line -" "$(grep -vxF -f <(names_of "$Option") "$Tmp/offered")"
done
echo "completion: $(wc -l <"$Tmp/offered") options, their values, folders and files as expected"
