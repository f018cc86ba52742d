#!/usr/bin/env bash
# Seconds from scripts/run to Tolvane's first window on the screen, on a
# desktop of its own (tests/desktop/with-desktop): on this tree as it is
# built, and with --clean-clone on a fresh clone of its committed HEAD (which
# configures and builds from nothing). The program runs on a profile of its
# own, without one (the first start), and is closed by SIGTERM once its
# window is mapped.
#
#   bench/first_window.sh [--clean-clone]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"

if [ "${1:-}" != "--inside" ]; then
  exec "$here/tests/desktop/with-desktop" "$0" --inside "$@"
fi
shift
tree="$here"
work="$(mktemp -d "${TMPDIR:-/tmp}/tolvane-first-window.XXXXXX")"
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
if [ "${1:-}" = "--clean-clone" ]; then
  git clone -q "$here" "$work/clone"
  tree="$work/clone"
fi

start=$(date +%s.%N)
XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state" "$tree/scripts/run" >"$work/run.log" 2>&1 &
pid=$!
until xwininfo -root -tree 2>/dev/null | grep -q '"Tolvane - '; do
  kill -0 "$pid" 2>/dev/null || { cat "$work/run.log" >&2; echo "first_window: scripts/run ended first" >&2; exit 1; }
  sleep 0.02
done
end=$(date +%s.%N)
kill -TERM "$pid"
wait "$pid" 2>/dev/null || true
pid=""
what="built tree"
[ "$tree" != "$here" ] && what="clean clone"
awk -v s="$start" -v e="$end" -v w="$what" 'BEGIN { printf "first_window (%s): %.2f s from scripts/run to the window\n", w, e - s }'
