#!/bin/sh
# Checks every disk image (*.img) of a folder with krovis and prints each
# entry that is not ok, one "IMAGE: ENTRY RESULT" a line (changed, deleted,
# unreadable, companion or new). The first run for an image lists and
# fingerprints it; every later run verifies it. Each image keeps its file
# list, fingerprints and last account in IMAGE.krovis/, its drive A:.
#
# Usage: KROVIS_KEYWORD=... check-images.sh FOLDER
# The keyword is typed at krovis's prompt, so it shows in no process list.
# Exit status: the highest krovis gave (2: something changed).
set -eu
folder=${1:?usage: check-images.sh FOLDER}
: "${KROVIS_KEYWORD:?set KROVIS_KEYWORD to the keyword of the fingerprints}"
worst=0
for image in "$folder"/*.img; do
  [ -f "$image" ] || continue
  state="$image.krovis"
  mkdir -p "$state"
  run() {
    printf '%s\n' "$KROVIS_KEYWORD" |
      krovis --disk "$image" --drive A="$state" --json "$state/run.json" "$@" /D=C \
        >/dev/null 2>&1 || code=$?
  }
  code=0
  if [ ! -e "$state/fingerp.krf" ]; then
    run /WATSON
    run /SHERLOCK
  else
    run --report-new /HOLMES
    jq -r --arg image "$image" \
      '.entries[] | select(.result != "ok") | "\($image): \(.name) \(.result)"' \
      "$state/run.json"
  fi
  [ "$code" -gt "$worst" ] && worst=$code
done
exit "$worst"
