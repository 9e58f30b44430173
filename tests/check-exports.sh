#!/bin/sh
# Checks that libKestrun.so defines exactly the public functions under their
# plain names, plus the CKestrun class (edition 2, the second argument, has
# no CheckFileType and no GetAllCatalogByExten), and nothing of its internals; and
# that it holds no test hook at all, exported or not (the fault-injection
# seam and the *ForTesting setters live only in the platform library's
# testing variant). The library is not stripped, so plain nm sees them.
set -eu
library="$1"
edition="${2:-3}"
expected="CKestrun::operator=(CKestrun const&)
CheckFileType
GetAllCatalog
GetAllCatalogByExten
GetBackupSet
GetCatalogByBackupSet
GetCatalogInFolder
StartFileBackup
StartFileRestore"
if [ "$edition" = 2 ]; then
  expected=$(printf '%s\n' "$expected" | grep -v -e '^CheckFileType$' -e '^GetAllCatalogByExten$')
fi
actual=$(nm -D --defined-only "$library" | awk '$2 ~ /^[TDBRVWiu]$/ {print $3}' | c++filt | sort)
expected=$(printf '%s\n' "$expected" | sort)
if [ "$actual" != "$expected" ]; then
  echo "exported symbols differ from the public interface:"
  printf 'expected:\n%s\nactual:\n%s\n' "$expected" "$actual"
  exit 1
fi
test_hooks='fault_injection|ForTesting|CheckFault|ReportedSpace|PassesFaultSeam|kestrun_test::'
hooks=$( (nm -D "$library"; nm -C "$library") | grep -E "$test_hooks" || true)
if [ -n "$hooks" ]; then
  echo "the shipped library holds test hooks:"
  printf '%s\n' "$hooks"
  exit 1
fi
echo "exports: ok"
