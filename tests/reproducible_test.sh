#!/usr/bin/env bash
# Makes the release of the commit checked out twice (packaging/release): from
# two clones in folders of different depths, at two times, under two time
# zones and umasks. Each SHA256SUMS must check out, and the two must be the
# same; where a file differs, diffoscope (or, without it, cmp) shows how.
# Usage: tests/reproducible_test.sh [PRESET...]  (every system where none is named)
set -euo pipefail
source=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

release_in() {
  local dir=$1
  shift
  git clone --quiet --no-hardlinks "$source" "$dir"
  "$dir/packaging/release" -o "$dir/release" "$@" >"$dir.log" 2>&1 || {
    cat "$dir.log"
    exit 1
  }
}

first=$work/a
second=$work/second/round/of/the/release
release_in "$first" "$@"
sleep 1
(umask 0002 && TZ=Pacific/Kiritimati LC_ALL=C release_in "$second" "$@")

for dir in "$first" "$second"; do
  (cd "$dir/release" && sha256sum --quiet -c SHA256SUMS)
done
if cmp -s "$first/release/SHA256SUMS" "$second/release/SHA256SUMS"; then
  echo "the same, $(wc -l <"$first/release/SHA256SUMS") files:"
  cat "$first/release/SHA256SUMS"
  exit 0
fi
echo "DIFFERENT:"
diff "$first/release/SHA256SUMS" "$second/release/SHA256SUMS" || true
while read -r _ name; do
  if ! cmp -s "$first/release/$name" "$second/release/$name"; then
    echo "== $name"
    if command -v diffoscope >/dev/null 2>&1; then
      diffoscope --text - "$first/release/$name" "$second/release/$name" | head -n 80 || true
    else
      cmp -l "$first/release/$name" "$second/release/$name" | head -n 20 || true
    fi
  fi
done <"$first/release/SHA256SUMS"
exit 1
