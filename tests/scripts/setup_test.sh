#!/usr/bin/env bash
# scripts/setup against stand-ins for dpkg-query and apt-get on PATH: it
# installs only what is missing, only the program's packages unless --tests
# is given, waits for apt's lock with a timeout, and says who holds the lock.
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/tolvane-setup-test.XXXXXX")"
holder=""
cleanup() {
  [ -n "$holder" ] && kill "$holder" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "setup_test: FAIL: $*" >&2; exit 1; }

mkdir "$work/bin"
# dpkg-query: a package is installed when it is listed in $work/installed.
cat >"$work/bin/dpkg-query" <<'STUB'
#!/usr/bin/env bash
grep -qx "${@: -1}" "$TOLVANE_TEST_INSTALLED" && echo "install ok installed"
exit 0
STUB
cat >"$work/bin/apt-get" <<'STUB'
#!/usr/bin/env bash
echo "$*" >>"$TOLVANE_TEST_APT_LOG"
STUB
printf '#!/usr/bin/env bash\nexec "$@"\n' >"$work/bin/sudo"
chmod +x "$work/bin/"*
export PATH="$work/bin:$PATH" TOLVANE_TEST_INSTALLED="$work/installed" TOLVANE_TEST_APT_LOG="$work/apt.log"
export TOLVANE_SETUP_LOCKS="$work/lock"
: >"$work/lock"

program=(cmake qt6-base-dev libcanberra-dev qt6-qpa-plugins)
tests_only=(libgtest-dev xvfb openbox at-spi2-core python3-pyatspi appstream lintian)
all_of() { sed -n "/^$1=(/,/)/p" "$here/scripts/setup" | tr ' ()' '\n\n\n' | grep -v '=' | grep -v '^$'; }
all_of program_packages >"$work/installed"
all_of test_packages >>"$work/installed"
for p in "${program[@]}"; do all_of program_packages | grep -qx "$p" || fail "$p is not a program package"; done
for p in "${tests_only[@]}"; do all_of test_packages | grep -qx "$p" || fail "$p is not a test package"; done

# Everything there: apt is not run at all.
: >"$work/apt.log"
"$here/scripts/setup" --tests >"$work/out" 2>&1 || fail "setup failed: $(cat "$work/out")"
[ ! -s "$work/apt.log" ] || fail "apt-get ran with everything installed: $(cat "$work/apt.log")"

# One program package and one test package missing.
all_of program_packages | grep -vx libcanberra-dev >"$work/installed"
all_of test_packages | grep -vx openbox >>"$work/installed"
: >"$work/apt.log"
"$here/scripts/setup" >"$work/out" 2>&1 || fail "setup failed: $(cat "$work/out")"
grep -q -- "-o DPkg::Lock::Timeout=600 .*install .* libcanberra-dev$" "$work/apt.log" ||
  fail "not only the missing program package was installed: $(cat "$work/apt.log")"
grep -q openbox "$work/apt.log" && fail "setup without --tests installed a test package"
grep -q -- "-o DPkg::Lock::Timeout=600 .*update" "$work/apt.log" || fail "update does not wait for the lock"
: >"$work/apt.log"
"$here/scripts/setup" --tests >"$work/out" 2>&1 || fail "setup --tests failed: $(cat "$work/out")"
grep -q -- "install .* libcanberra-dev openbox$" "$work/apt.log" ||
  fail "--tests did not install both missing packages: $(cat "$work/apt.log")"

# Another apt holds the lock: setup says so, and apt-get waits for it.
/usr/bin/python3 -c "
import fcntl, sys, time
f = open(sys.argv[1], 'w')
fcntl.lockf(f, fcntl.LOCK_EX)
print('locked', flush=True)
time.sleep(60)" "$work/lock" >"$work/holder.out" &
holder=$!
for _ in $(seq 100); do grep -q locked "$work/holder.out" 2>/dev/null && break; sleep 0.05; done
"$here/scripts/setup" >"$work/out" 2>&1 || fail "setup failed: $(cat "$work/out")"
grep -q "waiting for the package lock, which process $holder (python3) holds" "$work/out" ||
  fail "setup did not say who holds the lock: $(cat "$work/out")"
echo "setup_test: passed"
