#!/usr/bin/env bash
# The Debian package as a packager builds it: dpkg-buildpackage -us -uc -b on
# two copies of the source tree at two different paths. The two packages are
# the same byte for byte (a reproducible build), lintian finds no error and
# no warning in them (nor a missing hardening feature), and the programs of
# the unpacked package pass their self-check in a real run.
#
#   debian_package.sh SOURCE_DIR WORK_DIR
#
# Ends with 77 (skipped) where dpkg-buildpackage or debhelper is missing;
# the lintian step alone is skipped where lintian is missing.
set -euo pipefail
source=$1
work=$2
for tool in dpkg-buildpackage dh dpkg-checkbuilddeps; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
if ! (cd "$source" && dpkg-checkbuilddeps) 2>/dev/null; then
  echo "skipped: the build dependencies of debian/control are not installed"
  exit 77
fi

rm -rf "$work"
mkdir -p "$work"
# The files of the tree as git sees them (tracked and new, not ignored),
# else the tree without its build and output folders.
copy_tree() {
  mkdir -p "$1"
  if git -C "$source" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    (cd "$source" && git ls-files -z --cached --others --exclude-standard |
      tar --null --ignore-failed-read -T - -cf - 2>/dev/null) | tar -xf - -C "$1"
  else
    (cd "$source" && tar --exclude='./build*' --exclude=./out --exclude=./.git -cf - .) |
      tar -xf - -C "$1"
  fi
}

jobs=$(nproc)
for copy in one/zendrel-krovis second-copy/src/zendrel-krovis; do
  copy_tree "$work/$copy"
  if ! (cd "$work/$copy" && DEB_BUILD_OPTIONS="parallel=$jobs" \
          dpkg-buildpackage -us -uc -b >"$work/$(dirname "$copy")/build.log" 2>&1); then
    echo "dpkg-buildpackage failed in $work/$copy:"
    tail -40 "$work/$(dirname "$copy")/build.log"
    exit 1
  fi
done

status=0
# Reproducible: the same bytes from two builds at two paths.
for deb in "$work"/one/*.deb "$work"/one/*.ddeb; do
  [ -e "$deb" ] || continue
  other="$work/second-copy/src/$(basename "$deb")"
  if ! cmp "$deb" "$other"; then
    echo "$(basename "$deb") differs between the two builds:"
    for d in "$deb" "$other"; do
      mkdir -p "$d.x" && dpkg-deb -R "$d" "$d.x"
    done
    diff -r "$deb.x" "$other.x" | head -20 || true
    status=1
  fi
done

deb=$(ls "$work"/one/zendrel-krovis_*.deb)
if command -v lintian >/dev/null; then
  # -EvIL +pedantic: every tag down to the pedantic ones. Errors, warnings
  # and missing hardening features fail the test; the rest is shown.
  lintian -EvIL +pedantic "$work"/one/*.changes >"$work/lintian.txt" 2>&1 || true
  grep -v '^N: ' "$work/lintian.txt" | grep -v 'running with root privileges' || true
  if grep -E '^(E|W): |hardening-' "$work/lintian.txt"; then
    echo "lintian: errors, warnings or missing hardening above"
    status=1
  fi
else
  echo "lintian is not installed: the package was not checked by it"
fi

# The programs of the package: their self-check passes in a real run.
dpkg-deb -x "$deb" "$work/root"
mkdir -p "$work/run/tree/DOS"
head -c 3000 /dev/zero | tr '\0' M >"$work/run/tree/COMMAND.COM"
head -c 5000 /dev/zero | tr '\0' Z >"$work/run/tree/DOS/EDIT.EXE"
krovis="$work/root/usr/bin/krovis --drive C=tree /D=C /NOPART /NOBOOT /X=KEYWORD1"
(cd "$work/run" && $krovis FILELIST >/dev/null && $krovis MAKESIGN >/dev/null &&
  $krovis CHECKSIGN >verify.txt) || { echo "krovis of the package failed"; status=1; }
grep -q 'EDIT.EXE is ok.' "$work/run/verify.txt" || { cat "$work/run/verify.txt"; status=1; }
usage=$("$work/root/usr/bin/zendrel" /NM /? 2>&1 || true)
if grep -q 'altered' <<<"$usage"; then
  echo "zendrel of the package refuses itself: $usage"
  status=1
fi
exit $status
