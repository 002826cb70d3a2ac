#!/usr/bin/env bash
# The alert rules are valid, and their unit tests pass: each rule fires where
# it must and stays quiet where it must not.
# Usage: alert_rules_test.sh <folder of the rules>
set -euo pipefail
. "$(dirname "$0")/common.sh"
need_tools promtool
cd "$1"
promtool check rules kelvarin-alerts.yml
promtool test rules kelvarin-alerts.test.yml
