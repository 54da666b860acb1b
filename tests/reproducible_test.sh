#!/usr/bin/env bash
# Builds the packages of each preset named twice from the commit checked
# out: in two folders of different depths, at two times, under two time
# zones and umasks. Every package must come out the same byte for byte;
# where one differs, diffoscope (or, without it, cmp) shows how.
# Usage: tests/reproducible_test.sh PRESET...  (default, windows, linux-arm64, ...)
set -euo pipefail
source=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

build_round() {
  local dir=$1 preset
  git clone --quiet --no-hardlinks "$source" "$dir"
  for preset in "$@"; do
    [[ $preset == "$dir" ]] && continue
    (
      cd "$dir"
      cmake --preset "$preset" -DNAGYSZAM_TESTS=OFF -DNAGYSZAM_BENCH=OFF >/dev/null
      cmake --build --preset "$preset" >/dev/null
      case $preset in
        default) packages=(deb rpm) ;;
        windows) packages=(windows-zip) ;;
        *) packages=("deb-$preset" "rpm-$preset") ;;
      esac
      for package in "${packages[@]}"; do
        cpack --preset "$package" >/dev/null
      done
    )
  done
}

first=$work/a
second=$work/second/round/of/the/build
build_round "$first" "$@"
sleep 1
(umask 0002 && TZ=Pacific/Kiritimati LC_ALL=C build_round "$second" "$@")

different=0
count=0
while IFS= read -r -d '' package; do
  relative=${package#"$first"/}
  count=$((count + 1))
  if cmp -s "$package" "$second/$relative"; then
    echo "same: $relative ($(sha256sum <"$package" | cut -c1-16))"
  else
    different=1
    echo "DIFFERENT: $relative"
    if command -v diffoscope >/dev/null 2>&1; then
      diffoscope --text - "$package" "$second/$relative" | head -n 80 || true
    else
      cmp -l "$package" "$second/$relative" | head -n 20 || true
    fi
  fi
done < <(find "$first/build" -path '*/package/*' -maxdepth 4 -type f \
           \( -name '*.deb' -o -name '*.rpm' -o -name '*.zip' \) -print0 | sort -z)
if ((count == 0)); then
  echo "no package was built"
  exit 1
fi
exit "$different"
