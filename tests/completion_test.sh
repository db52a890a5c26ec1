#!/bin/bash
# The bash completion (completion/korva.bash): what it offers before the command
# word, for the archive argument and for the names after it, checked by calling
# its function as bash would, in a scratch folder of known files; and that
# `cmake --install` puts it where bash-completion looks for it.
# Usage: completion_test.sh <source folder> [<build folder>]
set -u
src=$1
build=${2:-}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

# shellcheck source=../completion/korva.bash
source "$src/completion/korva.bash" || { echo "FAILED: the completion file does not load" >&2; exit 1; }

cd "$scratch" || exit 1
mkdir -p art/cars sub.viv
: >game.viv
: >OLD.VIV
: >mod.big
: >Data.BIG
: >'my archive.viv'
: >notes.txt
: >list.txt
: >art/inner.viv
: >art/x.fsh

# Offers for a command line whose last word is being completed, one per line,
# sorted so that the comparison does not depend on the order of compgen.
offers() {
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMPREPLY=()
  _korva
  if [ ${#COMPREPLY[@]} -gt 0 ]; then printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort; fi
}

# expect <what is checked> <expected offers, one per line> <words...>
expect() {
  local what=$1 expected=$2
  shift 2
  local got
  got=$(offers "$@")
  if [ "$got" != "$expected" ]; then
    echo "FAILED: $what" >&2
    echo "  words:    $*" >&2
    echo "  expected: $(printf '%s' "$expected" | tr '\n' ' ')" >&2
    echo "  got:      $(printf '%s' "$got" | tr '\n' ' ')" >&2
    failures=$((failures + 1))
  fi
}

long_words=$(printf '%s\n' --help --version --no-banner --keep-paths --separator= --strip= --from= --exclude= --output-dir= --stdout \
  --no-clobber --test --json --variant= --best --fast --salvage --stack --ignore-case --into=)
every_word=$(printf '%s\n' -s -r +r -h $long_words -l -L +l -f -e -E -n -a +a -d -V -v +v -c -u | LC_ALL=C sort)
viv_and_folders=$(printf '%s\n' Data.BIG OLD.VIV art mod.big 'my archive.viv' game.viv sub.viv | LC_ALL=C sort)
all_files=$(printf '%s\n' Data.BIG OLD.VIV art game.viv list.txt mod.big 'my archive.viv' notes.txt sub.viv |
  LC_ALL=C sort)

# Before the command word.
expect "first word: prefix options and command words" "$every_word" korva ''
expect "first word starting with +" "$(printf '%s\n' +a +l +r +v)" korva '+'
expect "first word starting with -e" "$(printf '%s\n' -e)" korva '-e'
expect "after prefix options: still every word" "$every_word" korva -s -r ''
expect "after a long prefix option (-rdir is -r)" "$every_word" korva -rdir ''
expect "after -h nothing follows" "" korva -h ''
expect "the long options" "$(printf '%s\n' $long_words | LC_ALL=C sort)" korva '--'
expect "a long option's value: the variants" "$(printf '%s\n' --variant=BIG4 --variant=BIGF --variant=BIGH)" \
  korva '--variant=B'
expect "a long option's value: folders for --output-dir" "$(printf '%s\n' --output-dir=art/cars)" \
  korva --keep-paths '--output-dir=art/'
expect "a long option's value: folders for --from" "$(printf '%s\n' --from=art/cars)" \
  korva --keep-paths '--from=art/'
expect "--test: every argument is an archive" "$viv_and_folders" korva --json --test game.viv ''
expect "--stack: every argument is an archive" "$viv_and_folders" korva --ignore-case --stack game.viv sub.viv ''
expect "after --keep-paths: still every word" "$every_word" korva --keep-paths ''
expect "after --no-banner: still every word" "$every_word" korva --no-banner ''
expect "after --version nothing follows" "" korva --version ''
expect "--no-banner before -l: the archive" "$viv_and_folders" korva --no-banner -l ''

# The archive argument.
expect "-l: .viv and .big files in any case and folders" "$viv_and_folders" korva -l ''
expect "-l: a typed start" "game.viv" korva -l 'g'
expect "-l: inside a folder" "$(printf '%s\n' art/cars art/inner.viv)" korva -l 'art/'
expect "-list is -l" "$viv_and_folders" korva -list ''
expect "-E after prefix options" "$viv_and_folders" korva -s +r -E ''
expect "+a: the archive" "$viv_and_folders" korva +a ''
expect "-n: folders only, an existing file is refused" "$(printf '%s\n' art sub.viv)" korva -n ''

# After the archive.
expect "-l ignores further arguments" "" korva -l game.viv ''
expect "-V ignores further arguments" "" korva -V game.viv ''
expect "-n takes one argument only" "" korva -n new.viv ''
expect "-e: names are files" "$all_files" korva -e game.viv ''
expect "-a: patterns are files" "notes.txt" korva -a game.viv 'no'
expect "-a: a later pattern" "$(printf '%s\n' art/cars art/inner.viv art/x.fsh)" korva -a game.viv notes.txt 'art/'
expect "-d: a list file after @" "@list.txt" korva -d game.viv '@l'
expect "+a: @ alone lists every file, folders with their /" \
  "$(printf '%s\n' @Data.BIG @OLD.VIV @art/ @game.viv @list.txt @mod.big '@my archive.viv' @notes.txt @sub.viv/ |
    LC_ALL=C sort)" \
  korva +a game.viv '@'
expect "-e: @ only in the first name" "" korva -e game.viv x.fsh '@l'

# Long options after the command word, up to a bare "--".
expect "after the archive: the long options, the command words --test and --stack left out" \
  "$(printf '%s\n' $long_words | grep -vx -e --test -e --stack | LC_ALL=C sort)" korva -l game.viv '--'
expect "after the word: a long option's value" "$(printf '%s\n' --variant=BIG4 --variant=BIGF --variant=BIGH)" \
  korva -n new.viv '--variant=B'
expect "an option after the word is no argument: the archive" "$viv_and_folders" korva -l --json ''
expect "-e: names after an option after the archive" "$all_files" korva -e game.viv --stdout ''
expect "-d: a list file after an option after the archive" "@list.txt" korva -d game.viv --no-banner '@l'
expect "after --: no options, and -- is no argument" "$viv_and_folders" korva -l -- ''
expect "after --: a word of dashes is a name" "" korva -e game.viv -- '--'

# Loose-file commands.
expect "-c: files" "$all_files" korva -c ''
expect "-u: a typed start" "notes.txt" korva -u 'not'
expect "-c: a list file" "@list.txt" korva -c '@li'
expect "-c: a later pattern is files again" "list.txt" korva -c notes.txt 'li'

# Words korva does not run: nothing to offer.
expect "unknown word starting with +" "" korva +x ''
expect "unknown word starting with -" "" korva -zz ''
expect "a plain first word" "" korva game.viv ''

registered=$(complete -p korva 2>&1)
[ "$registered" = "complete -F _korva korva" ] || {
  echo "FAILED: korva is not registered: $registered" >&2
  failures=$((failures + 1))
}

# Installed where bash-completion loads it on demand, unchanged.
if [ -n "$build" ]; then
  if cmake --install "$build" --prefix "$scratch/prefix" >"$scratch/install.log" 2>&1; then
    installed=$scratch/prefix/share/bash-completion/completions/korva
    cmp -s "$installed" "$src/completion/korva.bash" || {
      echo "FAILED: cmake --install did not put the completion at share/bash-completion/completions/korva" >&2
      failures=$((failures + 1))
    }
  else
    echo "FAILED: cmake --install failed:" >&2
    cat "$scratch/install.log" >&2
    failures=$((failures + 1))
  fi
fi

if [ $failures -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "completion: every check passed"
