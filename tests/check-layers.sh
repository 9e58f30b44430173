#!/bin/sh
# Fails when a source file includes a header of a layer above its own, or of
# another folder on its own layer (doc/architecture.md). Test files are not
# part of the layers and may include anything.
#
# Usage: check-layers.sh SOURCE_ROOT
set -eu
root=${1:-.}
cd "$root"

# The rank of a header or folder path; the job channel is a header of its
# own below every subsystem, though it lives beside the engine.
rank() {
  case "$1" in
    engine/job_channel.h) echo 25 ;;
    include/*|base/*) echo 0 ;;
    platform/*) echo 10 ;;
    components/*) echo 20 ;;
    system/*|job/*|catalog/*|container/*) echo 30 ;;
    targets/*) echo 40 ;;
    sources/*|restore/*|recovery/*) echo 50 ;;
    engine/*) echo 60 ;;
    cli/*) echo 70 ;;
    *) echo -1 ;;
  esac
}

# The folder a rank compares within: components/NAME count one each, but
# the disc file library works inside the disc engine's sessions and counts
# as part of it.
unit() {
  case "$1" in
    engine/job_channel.h) echo channel ;;
    components/brennor/*) echo components/kilnor ;;
    components/*) echo "$1" | cut -d/ -f1-2 ;;
    *) echo "$1" | cut -d/ -f1 ;;
  esac
}

failures=0
for file in $(find include base platform components system job catalog container targets \
                sources restore recovery engine cli -name '*.h' -o -name '*.cc' 2>/dev/null | sort); do
  case "$file" in
    *_test.cc|*test_support*|*_fixture.h|*/test_*.h|*_test_util.h|*_for_test.h) continue ;;
  esac
  own_rank=$(rank "$file")
  own_unit=$(unit "$file")
  for header in $(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file"); do
    [ "$(unit "$header")" = "$own_unit" ] && continue
    header_rank=$(rank "$header")
    [ "$header_rank" -lt 0 ] && continue
    if [ "$header_rank" -ge "$own_rank" ]; then
      echo "$file includes $header, which is not below its layer" >&2
      failures=$((failures + 1))
    fi
  done
done
if [ "$failures" -ne 0 ]; then
  echo "$failures include(s) break the layers" >&2
  exit 1
fi
echo "every include goes down the layers"
