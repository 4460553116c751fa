# bash completion for Vorn, Vornlearn, vornz and its names unvornz and
# vornzcat: commands, switches and options, orders and levels, and the files
# each command takes (archives, *.vrn, where it restores). bash-completion
# loads this file by any of those names; it needs nothing of bash-completion
# itself, so that it can also be sourced on its own.

# Adds to COMPREPLY the folders and the files under the word $1, less those
# that compgen's filter $2 drops ('!*.vrn' keeps archives alone, '*.vrn'
# drops them, '' keeps all); $3 is put in front of each (the switch a file
# name is glued to).
_vorn_files() {
  local word=$1 filter=$2 glued=${3-} name names
  local -a dropping=()
  [ -n "$filter" ] && dropping=(-X "$filter")
  # readline marks folders with a slash itself, but not behind a switch.
  compopt -o filenames 2>/dev/null
  mapfile -t names < <(compgen -d -- "$word")
  for name in "${names[@]}"; do
    if [ -n "$glued" ]; then
      COMPREPLY+=("$glued$name/")
      compopt -o nospace 2>/dev/null
    else
      COMPREPLY+=("$name")
    fi
  done
  # The filters of vornz name its two suffixes as @(vrn|vorn), which compgen
  # reads only under extglob; the user's own setting is put back after.
  local extglob_was=-u
  shopt -q extglob && extglob_was=-s
  shopt -s extglob
  mapfile -t names < <(compgen -f "${dropping[@]}" -- "$word")
  shopt "$extglob_was" extglob
  for name in "${names[@]}"; do
    [ -d "$name" ] || COMPREPLY+=("$glued$name")
  done
}

# Vorn e|d [switches] files: the command, then switches glued to their value
# (-m10, -o6, -r1, -fNAME, -d) until the first file.
_vorn() {
  local cur=${COMP_WORDS[COMP_CWORD]} i command switches=1
  COMPREPLY=()
  if [ "$COMP_CWORD" -eq 1 ]; then
    COMPREPLY=($(compgen -W 'e d' -- "$cur"))
    return
  fi
  command=${COMP_WORDS[1]:0:1}
  for ((i = 2; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      --) switches=0 ;;
      -?*) ;;
      *) switches=0 ;;
    esac
  done
  if [ $switches -eq 1 ]; then
    case $cur in
      -o*) COMPREPLY=($(compgen -W '-o2 -o3 -o4 -o5 -o6 -o7 -o8 -o9 -o10 -o11 -o12 -o13 -o14 -o15 -o16' -- "$cur")); return ;;
      -r*) COMPREPLY=($(compgen -W '-r0 -r1 -r2' -- "$cur")); return ;;
      -m?*) return ;;
      -f?*) _vorn_files "${cur#-f}" '!*.vrn' -f; return ;;
      -*) COMPREPLY=($(compgen -W '-d -f -m -o -r --' -- "$cur")); return ;;
    esac
  fi
  case $command in
    [dD]) _vorn_files "$cur" '!*.vrn' ;;
    *) _vorn_files "$cur" '' ;;
  esac
}

# Vornlearn [-mN] [-oN] [-sN] sample: orders 2..8.
_vornlearn() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  COMPREPLY=()
  case $cur in
    -o*) COMPREPLY=($(compgen -W '-o2 -o3 -o4 -o5 -o6 -o7 -o8' -- "$cur")) ;;
    -[ms]?*) ;;
    -*) COMPREPLY=($(compgen -W '-m -o -s' -- "$cur")) ;;
    *) _vorn_files "$cur" '' ;;
  esac
}

# vornz [OPTION]... [FILE]...: frames and archives (*.vorn, *.vrn) when
# restoring, testing or listing
# (and as unvornz or vornzcat), other files when compressing.
# One word of short options, such as -kdS.pk: -d, -t and -l restore and -z
# compresses; the first of -T, -o, -M, -F and -S takes the rest of the word,
# or else the next word, as its value, so letters in a value are no options.
_vornz_cluster() {
  local flags=$1 next=$2 letter
  while [ -n "$flags" ]; do
    letter=${flags:0:1}
    flags=${flags:1}
    case $letter in
      [dtl]) restoring=1 ;;
      z) restoring=0 ;;
      S) suffix=${flags:-$next}; return ;;
      [ToMF]) return ;;
    esac
  done
}

_vornz() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev= i word restoring=0 options=1 suffixes='vrn|vorn' suffix=
  [ "$COMP_CWORD" -gt 0 ] && prev=${COMP_WORDS[COMP_CWORD - 1]}
  COMPREPLY=()
  case ${COMP_WORDS[0]##*/} in
    unvornz | vornzcat) restoring=1 ;;
  esac
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    case $word in
      --) options=0 ;;
      --decompress | --uncompress | --test | --list) restoring=1 ;;
      --compress) restoring=0 ;;
      --suffix) suffix=${COMP_WORDS[i + 1]} ;;
      --suffix=*) suffix=${word#--suffix=} ;;
      --*) ;;
      -?*) [ $options -eq 1 ] && _vornz_cluster "${word#-}" "${COMP_WORDS[i + 1]}" ;;
    esac
  done

  if [ $options -eq 1 ]; then
    case $prev in
      -o | -M | --model) _vorn_files "$cur" ''; return ;;
      --output-dir) compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -d -- "$cur")); return ;;
      --name | -S | --suffix) return ;;
      -F | --format) COMPREPLY=($(compgen -W 'vorn vrn' -- "$cur")); return ;;
      --order) COMPREPLY=($(compgen -W '2 3 4 5 6 7 8 9 10 11 12 13 14 15 16' -- "$cur")); return ;;
      --memory) COMPREPLY=($(compgen -W '1 2 4 8 16 24 32 48 64 128 256' -- "$cur")); return ;;
      --method) COMPREPLY=($(compgen -W '0 1 2' -- "$cur")); return ;;
      -T | --threads) COMPREPLY=($(compgen -W '0 1 2 4 8 16' -- "$cur")); return ;;
    esac
    case $cur in
      --*)
        COMPREPLY=($(compgen -W '--compress --decompress --uncompress --stdout --output-dir
          --name --stored-name --suffix --format --keep --rm --force --test --list --recursive --fast
          --best --order --memory --method --long --no-long --model --threads --quiet --verbose --help --version' -- "$cur"))
        return ;;
      -*)
        COMPREPLY=($(compgen -W '-z -d -c -o -k -f -t -l -r -1 -2 -3 -4 -5 -6 -7 -8 -9 -F -M -N -S -T -q -v -h -V --' \
          -- "$cur"))
        return ;;
    esac
  fi
  # A suffix of the user's own (-S) names frames too; one with characters
  # a pattern would read is left out rather than quoted.
  suffix=${suffix#.}
  [[ -n $suffix && $suffix != *[!A-Za-z0-9._+-]* ]] && suffixes+="|$suffix"
  if [ $restoring -eq 1 ]; then
    _vorn_files "$cur" "!*.@($suffixes)"
  else
    _vorn_files "$cur" "*.@($suffixes)"
  fi
}

complete -F _vorn Vorn
complete -F _vornlearn Vornlearn
complete -F _vornz vornz unvornz vornzcat
