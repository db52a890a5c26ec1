# bash completion for korva.
#
# Before the command word: the prefix options, the long options (with the
# values of those that take one) and the command words; after it, a word that
# begins with "--" completes to a long option, up to a bare "--". For the archive
# argument (and every argument of --test): .viv and .big files and folders (folders only for -n, which refuses
# an existing file). For the names after it, and for -c and -u: files; a first
# name that begins with "@" completes to a list file. Nothing is offered where
# korva ignores or refuses further arguments (-l, -L, +l, -n, -V, -v, +v).
# Needs bash 4 and nothing else; the bash-completion package is not required.

_korva_files() {
  # $1: "dirs" for folders only, "viv" for archives (.viv, .big) and folders,
  # "any" for every file; $2: the text typed so far.
  local line
  while IFS= read -r line; do
    [[ -n $line ]] && COMPREPLY+=("$line")
  done < <(
    case $1 in
      dirs) compgen -d -- "$2" ;;
      viv)
        compgen -d -- "$2"
        # Any case of the extension: archives copied from Windows are often .VIV.
        {
          compgen -f -X '!*.[vV][iI][vV]' -- "$2"
          compgen -f -X '!*.[bB][iI][gG]' -- "$2"
        } | while IFS= read -r f; do [[ -d $f ]] || printf '%s\n' "$f"; done
        ;;
      *) compgen -f -- "$2" ;;
    esac
  )
}

_korva() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local commands='-l -L +l -f -e -E -n -a +a -d -V -v +v -c -u'
  local prefix_options='-s -r +r -h'
  local long_options='--help --version --no-banner --keep-paths --separator --strip --from --exclude --output-dir --stdout --no-clobber --test --json --variant --best --fast --salvage --stack --ignore-case --into'
  COMPREPLY=()

  # The command word is the first word that is no prefix option. "-h" and "-s"
  # count only as whole words; the others by their first two characters, as
  # korva reads them ("-rdir" is -r).
  local i word command='' at=0
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    case $word in
      -h | --help | --version) return 0 ;;  # nothing follows
      --test | --stack)
        command=$word
        at=$i
        break
        ;;
      -s | --*) ;;
      -r* | +r* | -x* | -i*) ;;
      *)
        command=${word:0:2}
        at=$i
        break
        ;;
    esac
  done

  # Long options may follow the command word as well, up to a bare "--";
  # neither they nor that "--" are arguments of the command.
  local position=1 options_end=0  # 1 is the argument right after the command
  if [[ -n $command ]]; then
    for ((i = at + 1; i < COMP_CWORD; i++)); do
      word=${COMP_WORDS[i]}
      if ((options_end == 0)) && [[ $word == -- ]]; then
        options_end=1
      elif ((options_end == 1)) || [[ $word != --?* ]]; then
        position=$((position + 1))
      fi
    done
  fi

  if [[ -z $command ]] || { ((options_end == 0)) && [[ $cur == --* ]]; }; then
    local word_list
    case $cur in
      --from=*)
        compopt -o filenames 2>/dev/null
        _korva_files dirs "${cur#--from=}"
        for i in "${!COMPREPLY[@]}"; do COMPREPLY[i]="--from=${COMPREPLY[i]}"; done
        return 0
        ;;
      --output-dir=*)
        compopt -o filenames 2>/dev/null
        _korva_files dirs "${cur#--output-dir=}"
        for i in "${!COMPREPLY[@]}"; do COMPREPLY[i]="--output-dir=${COMPREPLY[i]}"; done
        return 0
        ;;
      --variant=*) word_list='--variant=BIGF --variant=BIG4 --variant=BIGH --variant=C0FB' ;;
      # Offered as it must be typed: a lone backslash would escape what follows.
      --separator=*) word_list="--separator=/ --separator=\\\\\\\\" ;;
      *)
        # Those that take a value are offered with their "=", the value to follow.
        word_list="$prefix_options $commands ${long_options//--separator/--separator=}"
        word_list=${word_list//--strip/--strip=}
        word_list=${word_list//--from/--from=}
        word_list=${word_list//--exclude/--exclude=}
        word_list=${word_list//--output-dir/--output-dir=}
        word_list=${word_list//--variant/--variant=}
        word_list=${word_list//--into/--into=}
        # After the command word, only what may stand there.
        [[ -n $command ]] && word_list=${word_list//--test/} && word_list=${word_list//--stack/}
        ;;
    esac
    while IFS= read -r word; do COMPREPLY+=("$word"); done < <(compgen -W "$word_list" -- "$cur")
    [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]] && compopt -o nospace 2>/dev/null
    return 0
  fi

  # Files and folders from here on: let readline quote names and mark folders.
  compopt -o filenames 2>/dev/null

  case $command in
    --test | --stack)
      _korva_files viv "$cur"
      ;;
    -l | -L | +l | -V | -v | +v)
      ((position == 1)) && _korva_files viv "$cur"
      ;;
    -n)
      ((position == 1)) && _korva_files dirs "$cur"
      ;;
    -f | -e | -E | -d | -a | +a)
      if ((position == 1)); then
        _korva_files viv "$cur"
      elif ((position == 2)) && [[ $cur == @* ]]; then
        _korva_list_file "$cur"
      else
        _korva_files any "$cur"
      fi
      ;;
    -c | -u)
      if ((position == 1)) && [[ $cur == @* ]]; then
        _korva_list_file "$cur"
      else
        _korva_files any "$cur"
      fi
      ;;
  esac
  return 0
}

_korva_list_file() {
  # A list file named after "@": the "@" stays in front of each candidate, and
  # a folder gets its "/" here (readline's own file name handling would put a
  # backslash before the "@").
  compopt +o filenames 2>/dev/null
  local i
  _korva_files any "${1#@}"
  for i in "${!COMPREPLY[@]}"; do
    if [[ -d ${COMPREPLY[i]} ]]; then
      COMPREPLY[i]="@${COMPREPLY[i]}/"
      compopt -o nospace 2>/dev/null
    else
      COMPREPLY[i]="@${COMPREPLY[i]}"
    fi
  done
}

complete -F _korva korva
