#!/usr/bin/env bash
# Compiles every C and C++ code block of the README as it stands there, each
# block on its own, with warnings as errors:
#   compile_blocks.sh README C-compiler C++-compiler include-folder...
# The include folders give <kpk/...> and the generated kpk_table.c.
set -euo pipefail
readme=$1 cc=$2 cxx=$3
shift 3
includes=()
for folder in "$@"; do includes+=("-I$folder"); done
work="$(mktemp -d /tmp/kpk-readme-XXXXXX)"
trap 'rm -rf "$work"' EXIT

# Each fenced block of C or C++ (a list item's too, indented) into a file of
# its own, block-N.c or block-N.cpp, without the indentation of its fence.
awk -v dir="$work" '
  match($0, /^ *```(c|cpp)$/) {
    indent = index($0, "`") - 1
    language = substr($0, indent + 4)
    file = sprintf("%s/block-%02d.%s", dir, ++n, language)
    line = NR
    printf "" > file
    next
  }
  file != "" && $0 ~ /^ *```$/ { close(file); print line " " file > (dir "/list"); file = ""; next }
  file != "" { print substr($0, indent + 1) >> file }
' "$readme"

test -s "$work/list" || { echo "no C or C++ block found in $readme"; exit 1; }
grep -q '\.c$' "$work/list" || { echo "no C block found"; exit 1; }
grep -q '\.cpp$' "$work/list" || { echo "no C++ block found"; exit 1; }
failures=0
while read -r line file; do
  case $file in
    *.c) compile=("$cc" -std=c99 -Wall -Wextra -Wpedantic -Werror -x c) ;;
    *.cpp) compile=("$cxx" -std=c++17 -Wall -Wextra -Wpedantic -Werror -x c++) ;;
  esac
  if "${compile[@]}" "${includes[@]}" -c "$file" -o "$file.o" 2>"$file.log"; then
    echo "README line $line: compiles"
  else
    echo "README line $line: does not compile as shown:"
    cat "$file"
    cat "$file.log"
    failures=$((failures + 1))
  fi
done <"$work/list"
exit $((failures > 0))
