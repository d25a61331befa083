# Bash completion of zendrel and krovis: the host options, the programs' own
# switches and krovis's mode words, files and block devices for the images.
# Installed under zendrel's name with a link under krovis's, so that
# bash-completion loads it for either.

_zendrel_krovis_host_options() {
  local cur=${COMP_WORDS[COMP_CWORD]} k=$((COMP_CWORD - 1)) after=0 option
  local options='--disk --geometry --format --floppy --drive --cmos --memory --printer --read-only --nbd-timeout --json --help --version --'
  # Krovis's verification alone takes --report-new.
  [[ ${COMP_WORDS[0]##*/} == krovis ]] && options+=' --report-new'
  # The programs' own switches (and krovis's mode words), in upper case.
  local switches words=''
  if [[ ${COMP_WORDS[0]##*/} == krovis ]]; then
    switches='/BADLIST= /BEEP /BIGBEEP /D= /DEBUG /DES /EXCLUDE= /FL= /FORCEFLOPPY /FS= /HOLDKEY
      /HOLMES /LIST= /N= /NOBOOT /NOPART /NW /PRINTOUT /Q /REPORT= /SHERLOCK /SIGN= /SIZES
      /SYSTEM /T /W /WATSON /WHOLESUM /WW /X= /YESBREAK'
    words='FILELIST MAKESIGN MAKEPRINT CHECKSIGN CHECKPRINT'
  else
    switches='/AT /B= /C /D /F /M /NM /O /P= /Q /R: /S'
  fi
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
      # A disk may also be a block device: offered with the files until the
      # word reaches into /dev, whose files the file list then holds.
      if [[ $option == --disk && $cur != /dev/ && /dev/ == "$cur"* ]]; then
        local device
        for device in /dev/*; do
          [[ -b $device ]] && COMPREPLY+=("$device")
        done
      fi
      return
      ;;
    --format)
      mapfile -t COMPREPLY < <(compgen -W "raw qcow2 qcow qed vmdk vpc vhdx vdi" -- "$cur")
      return
      ;;
    --geometry | --drive | --nbd-timeout)
      COMPREPLY=()
      return
      ;;
  esac
  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
  elif ((!after)) && [[ $cur == /* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$switches" -- "${cur^^}")
    # A switch that takes a value gets no blank after it.
    [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *[=:] ]] && compopt -o nospace 2>/dev/null
  elif ((!after)) && [[ -n $cur && -n $words ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$words" -- "${cur^^}")
  fi
}

complete -F _zendrel_krovis_host_options zendrel krovis
