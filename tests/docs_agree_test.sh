#!/bin/sh
# The command words and prefix options are the same everywhere a user meets
# them: every word of korva's usage text, every word the bash completion
# offers, an entry of the manual page and a row of the README's command table.
# Usage: docs_agree_test.sh <source folder> <korva>
set -u
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
src=$1
korva=$2
failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

# The words of the completion file, as it lists them.
commands=$(sed -n "s/^ *local commands='\(.*\)'$/\1/p" "$src/completion/korva.bash")
prefix_options=$(sed -n "s/^ *local prefix_options='\(.*\)'$/\1/p" "$src/completion/korva.bash")
[ -n "$commands" ] || fail "no command list in completion/korva.bash"
[ -n "$prefix_options" ] || fail "no prefix option list in completion/korva.bash"

# The usage text: " -l[ist] ...", " <-+>v[convert] ...", "<-+>a[add] ...".
usage=$("$korva" -h 2>/dev/null | sed -n 's/^ *\(<-+>\|-\)\([A-Za-z]\)\[.*/\1\2/p' |
  sed 's/^<-+>\(.\)$/-\1 +\1/')
[ -n "$usage" ] || fail "no command words found in the usage text"
for word in $usage; do
  case " $commands $prefix_options " in
    *" $word "*) ;;
    *) fail "the usage text names $word, the completion does not offer it" ;;
  esac
done

# The manual page: each word is the tag of an entry (".BI \-l " or ".B \-s"),
# with "-" written as "\-".
for word in $commands $prefix_options; do
  tag=$(printf '%s' "$word" | sed 's/^-/\\\\-/')
  grep -q "^\.BI\{0,1\} $tag\( \|$\)" "$src/doc/korva.1" || fail "doc/korva.1 has no entry for $word"
done

# The README's table has a row for each command, and names each prefix option.
for word in $commands; do
  grep -qF "| \`$word\` |" "$src/README.md" || fail "README.md's command table has no row for $word"
done
for word in $prefix_options; do
  grep -qF "\`$word\`" "$src/README.md" || fail "README.md does not name the prefix option $word"
done

# The long options: those --help lists are the completion's, each has an entry
# in the manual page (every "-" written as "\-") and is named in the README.
long_options=$(sed -n "s/^ *local long_options='\(.*\)'$/\1/p" "$src/completion/korva.bash")
help_long=$("$korva" --help 2>/dev/null | sed -n 's/^ \(--[a-z][a-z-]*\)[= ].*/\1/p')
[ -n "$help_long" ] || fail "no long options found in --help"
[ "$(printf '%s\n' $help_long | sort)" = "$(printf '%s\n' $long_options | sort)" ] ||
  fail "--help lists '$(echo $help_long)', the completion offers '$long_options'"
for word in $long_options; do
  tag=$(printf '%s' "$word" | sed 's/-/\\\\-/g')
  grep -q "^\.BI\{0,1\} $tag\(=\|$\)" "$src/doc/korva.1" || fail "doc/korva.1 has no entry for $word"
  grep -qE "\`$word(\`|=)" "$src/README.md" || fail "README.md does not name the long option $word"
done

# The exit codes: one table, the same in --help, the README and the manual
# page, each row as "code<tab>name: meaning" once the markup is gone.
help_codes=$("$korva" --help 2>/dev/null | awk '
  /^ -- exit codes --$/ { on = 1; next }
  on && /^$/ { exit }
  on && /^ [^ ]/ { if (row != "") print row; code = $1; sub(/^ [^ ]+ +/, ""); row = code "\t" $0; next }
  on { sub(/^ +/, ""); row = row " " $0 }
  END { if (row != "") print row }')
readme_codes=$(awk -F' [|] ' '
  /^## Exit codes$/ { on = 1; next }
  on && /^## / { exit }
  on && /^[|] [^C-]/ { sub(/^[|] /, ""); sub(/ [|]$/, "", $3); print $1 "\t" ($2 == "" ? "" : $2 ": ") $3 }
' "$src/README.md" | sed 's/^\([^\t]*\t\) *[|] */\1/')
man_codes=$(sed 's/\\-/-/g' "$src/doc/korva.1" | awk '
  /^\.SH EXIT STATUS$/ { on = 1; next }
  on && /^\.SH / { exit }
  on && /^\.TP$/ { if (row != "") print row; row = ""; tag = 1; next }
  on && tag { sub(/^\.B /, ""); row = $0 "\t"; tag = 0; first = 1; next }
  on && row != "" { row = row (first ? "" : " ") $0; first = 0 }
  END { if (row != "") print row }')
[ -n "$help_codes" ] || fail "no exit codes found in --help"
[ "$help_codes" = "$readme_codes" ] ||
  fail "the README's exit codes differ from --help's:
$(printf '%s\n' "$help_codes" >"$scratch/help"; printf '%s\n' "$readme_codes" | diff "$scratch/help" -)"
[ "$help_codes" = "$man_codes" ] ||
  fail "doc/korva.1's exit codes differ from --help's:
$(printf '%s\n' "$help_codes" >"$scratch/help"; printf '%s\n' "$man_codes" | diff "$scratch/help" -)"
# Every code a command can end with has its row.
for name in ERR_FAILURE ERR_OPEN ERR_READ ERR_VIV ERR_NFILES ERR_DOFF ERR_FILE_DOFF ERR_FILE_SIZE ERR_FILE_NAME \
  ERR_WRITE ERR_HELP ERR_SIZE ERR_FORMAT UNKNOWN_ERROR; do
  printf '%s\n' "$help_codes" | grep -q "$name" || fail "the exit code table has no row for $name"
done

[ $failures -eq 0 ] || exit 1
echo "usage, completion, manual page and README name the same words and exit codes"
