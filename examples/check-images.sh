#!/bin/bash
# Checks every disk image of a folder with krovis, one run per image, the
# images spread over the cores (or over several machines) by GNU parallel.
# The first run for an image lists and fingerprints all its DOS drives (C:,
# D:, ... as krovis letters them); every later run verifies them and
# reports new executables too. Each image keeps its drive letters, file
# list, fingerprints, console output and a fresh account of each run in
# IMAGE.krovis/, its drive A:.
#
# Prints each entry that is not ok ("IMAGE: ENTRY RESULT") as the runs end,
# what krovis and the host layer say on standard error (each line after its
# image's name), and at the end a table: image, result, and the changed,
# new and deleted counts. Results: "fingerprints made" (a first run), "ok",
# "deleted" (entries only deleted), "changed", "not checked" (a drive of the
# image could not be read or searched, or nothing was checked), "error"
# (krovis refused the image or failed).
#
# Usage: KROVIS_KEYWORD=... check-images.sh FOLDER [PARALLEL OPTIONS...]
#   check-images.sh images -j 4                  four runs at a time
#   check-images.sh images -S host1,host2        on two machines (the folder
#       at the same path on each, krovis, jq and this script installed there)
# The keyword is typed at krovis's prompt, so it shows in no local process
# list (with -S, parallel passes it to the other machines in their
# environment).
# Exit status: the worst image's: 2 something changed or an image could not
# be opened, 1 an image not checked, 0 all ok; any other value is krovis's
# own (a fatal I/O error).
set -euo pipefail

if [ "${1:-}" = --one ]; then
  # One image: the runs, the entries that are not ok, then its summary line.
  image=$2
  state="$image.krovis"
  mkdir -p "$state"
  account="$state/run.json"
  : >"$state/console.txt"
  # The image's DOS drives: the letters from C: on that a list run asked for
  # them all does not call unmapped (that run reads directories only and
  # writes no list, since some letter is always unmapped). C: alone when it
  # has none, so that the run says so.
  image_drives() {
    local probe="$state/drives.json" unmapped letter drives=""
    rm -f "$probe"
    krovis --disk "$image" --drive A="$state" --json "$probe" /D=CDEFGHIJKLMNOPQRSTUVWXYZ \
      /LIST=DRIVES.KRL FILELIST </dev/null >/dev/null 2>&1 || true
    unmapped=$(jq -r '[.notices[].text | capture("(?<l>[C-Z]): is not mapped").l] | add // ""' \
      "$probe" 2>/dev/null || echo CDEFGHIJKLMNOPQRSTUVWXYZ)
    rm -f "$probe" "$state/DRIVES.KRL"
    for letter in C D E F G H I J K L M N O P Q R S T U V W X Y Z; do
      case $unmapped in *"$letter"*) ;; *) drives+=$letter ;; esac
    done
    printf '%s\n' "${drives:-C}"
  }
  krovis_run() {
    rm -f "$account" # never an earlier run's account read as this one's
    local code=0
    printf '%s\n' "$KROVIS_KEYWORD" |
      krovis --disk "$image" --drive A="$state" --json "$account" "$@" /D="$drives" \
        >>"$state/console.txt" 2>"$state/stderr.txt" || code=$?
    sed "s|^|$image: |" "$state/stderr.txt" >&2
    return "$code"
  }
  code=0
  first=no
  drives=$(cat "$state/drives.txt" 2>/dev/null || echo C) # listed by an earlier run
  if [ ! -e "$state/fingerp.krf" ]; then
    first=yes
    rm -f "$state/files.krl"
    drives=$(image_drives)
    printf '%s\n' "$drives" >"$state/drives.txt"
    krovis_run FILELIST || code=$?
    if [ "$code" -eq 0 ]; then krovis_run MAKESIGN || code=$?; fi
  else
    krovis_run --report-new CHECKSIGN || code=$?
  fi
  if [ ! -s "$account" ] || ! jq -e . "$account" >/dev/null 2>&1; then
    printf '%s: no account of the run (krovis exit status %s)\n' "$image" "$code" >&2
    printf '@summary\t%s\terror\t-\t-\t-\t%s\n' "$image" "$([ "$code" -eq 0 ] && echo 2 || echo "$code")"
    exit 0
  fi
  jq -r --arg image "$image" \
    '.entries[] | select(.result != "ok" and .result != "listed" and .result != "recorded")
     | "\($image): \(.name) \(.result)"' "$account"
  read -r changed new deleted unreadable notread nothing refusal < <(jq -r '[
      .totals.changed + .totals.companion, .totals.new, .totals.deleted, .totals.unreadable,
      ([.notices[] | select(.kind == "drive-not-read")] | length),
      (if .outcome == "nothing-checked" then 1 else 0 end),
      (if .refusal then 1 else 0 end)] | @tsv' "$account")
  if [ "$refusal" -ne 0 ]; then
    result=error
  elif [ "$notread" -ne 0 ] || [ "$nothing" -ne 0 ]; then
    result="not checked"
    if [ "$code" -eq 0 ] || [ "$code" -eq 2 ]; then code=1; fi # not read is no change either
  elif [ "$first" = yes ] && [ -e "$state/fingerp.krf" ] && [ "$code" -le 1 ]; then
    result="fingerprints made"
    [ "$unreadable" -ne 0 ] && result="fingerprints made, $unreadable unreadable"
  elif [ "$code" -eq 1 ]; then
    result="not checked" # the list, the fingerprints or the check failed
  elif [ "$first" = no ] && [ "$code" -eq 2 ]; then
    result=changed
  elif [ "$first" = no ] && [ "$code" -eq 0 ] && [ "$deleted" -ne 0 ]; then
    result=deleted
  elif [ "$first" = no ] && [ "$code" -eq 0 ]; then
    result=ok
  else
    result=error
  fi
  # Why an image was not checked, when krovis said it on its console only.
  case $result in
    "not checked" | error)
      [ -s "$state/stderr.txt" ] || tail -n 3 "$state/console.txt" | sed "s|^|$image: |" >&2
      ;;
  esac
  printf '@summary\t%s\t%s\t%s\t%s\t%s\t%s\n' "$image" "$result" "$changed" "$new" "$deleted" "$code"
  exit 0
fi

folder=${1:?usage: check-images.sh FOLDER [PARALLEL OPTIONS...]}
shift
: "${KROVIS_KEYWORD:?set KROVIS_KEYWORD to the keyword of the fingerprints}"
export KROVIS_KEYWORD
self=$(realpath "$0")

# Every image format krovis opens, but not the extents and parents that a
# VMDK's descriptor names (they are part of their image).
images() {
  find "$folder" -maxdepth 1 -type f \( -iname '*.img' -o -iname '*.ima' -o -iname '*.dsk' \
    -o -iname '*.raw' -o -iname '*.hdd' -o -iname '*.qcow2' -o -iname '*.qcow' \
    -o -iname '*.qed' -o -iname '*.vmdk' -o -iname '*.vdi' -o -iname '*.vhd' \
    -o -iname '*.vhdx' \) ! -iname '*-flat.vmdk' ! -iname '*-[fs][0-9][0-9][0-9].vmdk' \
    -print0 | sort -z
}

summary=$(mktemp)
trap 'rm -f "$summary"' EXIT
images | parallel -0 --will-cite --env KROVIS_KEYWORD "$@" "$self" --one {} |
  while IFS= read -r line; do
    case $line in
      @summary*) printf '%s\n' "${line#@summary	}" >>"$summary" ;;
      *) printf '%s\n' "$line" ;;
    esac
  done

if [ ! -s "$summary" ]; then
  echo "check-images.sh: no disk image in $folder" >&2
  exit 1
fi
sort -t "$(printf '\t')" -k1,1 "$summary" | awk -F '\t' '
  { image[NR] = $1; result[NR] = $2; changed[NR] = $3; new[NR] = $4; deleted[NR] = $5
    if (length($1) > w1) w1 = length($1); if (length($2) > w2) w2 = length($2)
    if ($6 + 0 > worst) worst = $6 + 0 }
  END {
    if (w1 < 5) w1 = 5; if (w2 < 6) w2 = 6
    printf "%-" w1 "s  %-" w2 "s  %7s  %5s  %7s\n", "image", "result", "changed", "new", "deleted"
    for (i = 1; i <= NR; ++i)
      printf "%-" w1 "s  %-" w2 "s  %7s  %5s  %7s\n", image[i], result[i], changed[i], new[i], deleted[i]
    exit worst
  }'
