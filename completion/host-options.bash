# Bash completion of the host options of zendrel and krovis. Installed once
# under each program's name, so bash-completion loads it for either.

_zendrel_krovis_host_options() {
  local cur=${COMP_WORDS[COMP_CWORD]} k=$((COMP_CWORD - 1)) after=0 option
  local options='--disk --geometry --floppy --drive --cmos --memory --printer --read-only --nbd-timeout --json --help --version --'
  # Krovis's verification alone takes --report-new.
  [[ ${COMP_WORDS[0]##*/} == krovis ]] && options+=' --report-new'
  # Bash splits a word at '=': "--disk=x" arrives as "--disk" "=" "x", and
  # "--drive C=dir" as "--drive" "C" "=" "dir". k is the word before the '='.
  if [[ $cur == "=" ]]; then
    cur=""
    after=1
  elif [[ ${COMP_WORDS[k]} == "=" ]]; then
    k=$((k - 1))
    after=1
  fi
  option=${COMP_WORDS[k]}
  # The directory or image after the drive letter of --drive.
  if ((after)) && [[ $option == [A-Za-z] ]]; then
    local j=$((k - 1))
    [[ ${COMP_WORDS[j]} == "=" ]] && j=$((j - 1))
    [[ ${COMP_WORDS[j]} == --drive ]] && option=--drive-target
  fi
  case $option in
    --disk | --floppy | --cmos | --memory | --printer | --json | --drive-target)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      return
      ;;
    --geometry | --drive | --nbd-timeout)
      COMPREPLY=()
      return
      ;;
  esac
  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
  fi
}

complete -F _zendrel_krovis_host_options zendrel krovis
