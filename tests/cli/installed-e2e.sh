#!/bin/sh
# Installs the build into a staging folder (DESTDIR), moves the installed
# tree elsewhere, and runs the end-to-end tests of the everyday tasks
# against the moved program: it must find its library through its run path,
# and the man page must be there.
#
# Usage: installed-e2e.sh BUILD_DIR CLI_E2E_TEST
set -eu
build=$1
tests=$2
stage=$(mktemp -d "${TMPDIR:-/tmp}/kestrun-install-XXXXXX")
trap 'rm -rf "$stage"' EXIT
DESTDIR="$stage/dest" cmake --install "$build" --prefix /opt/kestrun >/dev/null
mv "$stage/dest/opt/kestrun" "$stage/moved"
program="$stage/moved/bin/kestrun"
test -x "$program"
test -f "$stage/moved/lib/libKestrun.so"
grep -q '^\.SS "kestrun restore"' "$stage/moved/share/man/man1/kestrun.1"
# The library comes from the moved tree, not from the build.
LD_DEBUG=libs "$program" --version 2>&1 | grep -q "$stage/moved/bin/../lib/libKestrun.so"
KESTRUN_TEST_BINARY="$program" "$tests" --gtest_filter='DailyUseTest.*:CliTest.BackupSetsLsAndRestore*' \
  --gtest_brief=1
