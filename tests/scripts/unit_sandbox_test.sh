#!/usr/bin/env bash
# The systemd units in packaging/ keep their sandbox: systemd-analyze rates
# each one at 4.0 or below (the user unit as a user manager sees it too), and
# neither holds what stops a user unit from starting (an empty
# CapabilityBoundingSet=). Skipped (status 77) where systemd-analyze cannot
# judge a unit file on its own.
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
command -v systemd-analyze >/dev/null || { echo "unit_sandbox_test: no systemd-analyze"; exit 77; }
work="$(mktemp -d "${TMPDIR:-/tmp}/tolvane-unit-test.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/runtime"
fail() { echo "unit_sandbox_test: FAIL: $*" >&2; exit 1; }

rate() {  # rate MODE FILE: the exposure systemd-analyze gives, as 38 for 3.8
  local mode=$1 file=$2 line
  line=$(XDG_RUNTIME_DIR="$work/runtime" systemd-analyze security --offline=yes $mode "$file" 2>&1 |
    grep -o 'Overall exposure level for [^:]*: [0-9.]*' || true)
  [ -n "$line" ] || return 1
  echo "${line##* }" | tr -d .
}

cp "$here/packaging/tolvane.service" "$work/tolvane.service"
cp "$here/packaging/tolvane-system.service" "$work/tolvane-system.service"
rate "" "$work/tolvane-system.service" >/dev/null || { echo "unit_sandbox_test: systemd-analyze has no --offline"; exit 77; }
for check in ":tolvane-system.service" ":tolvane.service" "--user:tolvane.service"; do
  mode=${check%%:*}
  file=$work/${check#*:}
  level=$(rate "$mode" "$file") || fail "systemd-analyze security $mode gave no rating for ${check#*:}"
  [ "$level" -le 40 ] || fail "${check#*:} ($mode) is rated ${level:0:-1}.${level: -1}, above 4.0"
  echo "${check#*:} ${mode:-(system)}: ${level:0:-1}.${level: -1}"
done
if grep -Eq '^CapabilityBoundingSet=\s*$' "$work/tolvane.service"; then
  fail "the user unit empties CapabilityBoundingSet=, which stops a user unit from starting"
fi
echo "unit_sandbox_test: ok"
