#!/bin/sh
# Checks that libKestrun.so defines exactly the public functions under their
# plain names, plus the CKestrun class, and nothing of its internals.
set -eu
library="$1"
expected="CKestrun::operator=(CKestrun const&)
CheckFileType
GetAllCatalog
GetAllCatalogByExten
GetBackupSet
GetCatalogByBackupSet
GetCatalogInFolder
StartFileBackup
StartFileRestore"
actual=$(nm -D --defined-only "$library" | awk '$2 ~ /^[TDBRVWiu]$/ {print $3}' | c++filt | sort)
expected=$(printf '%s\n' "$expected" | sort)
if [ "$actual" != "$expected" ]; then
  echo "exported symbols differ from the public interface:"
  printf 'expected:\n%s\nactual:\n%s\n' "$expected" "$actual"
  exit 1
fi
echo "exports: ok"
