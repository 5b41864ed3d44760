#!/usr/bin/env bash
# Installs the build into a fresh prefix and checks what a consumer of the
# installed package gets: exactly the public headers (kpk.h, kpk_c.h and
# what they include), each compiling on its own, and the README's CMake
# snippet for the installed package, configured and built into a program
# that probes:
#   installed_package.sh README build-folder C++-compiler C++-flags linker-flags
set -euo pipefail
readme=$1 build=$2 cxx=$3 cxxflags=$4 ldflags=$5
work="$(mktemp -d /tmp/kpk-package-XXXXXX)"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"

cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }
include="$prefix/include"

# The headers the two public ones reach, as the compiler finds them in the
# installed folder alone, against the headers installed.
printf '#include <kpk/kpk.h>\n#include <kpk/kpk_c.h>\n' >"$work/public.cpp"
"$cxx" -std=c++17 -I"$include" -MM -MT deps "$work/public.cpp" >"$work/deps" \
  || { echo "the public headers do not compile against the installed folder alone"; exit 1; }
tr ' \\' '\n\n' <"$work/deps" | grep "^$include/" | xargs realpath --relative-to="$include" | sort -u \
  >"$work/reached"
(cd "$include" && find . -type f | sed 's|^\./||' | sort) >"$work/installed"
if ! cmp -s "$work/reached" "$work/installed"; then
  echo "installed headers that kpk.h and kpk_c.h do not reach (<), or reach but are not installed (>):"
  diff "$work/installed" "$work/reached" | grep '^[<>]'
  exit 1
fi
# Each one compiles on its own, as C++17.
while read -r header; do
  echo "#include <$header>" | "$cxx" -std=c++17 -Wall -Wextra -Wpedantic -Werror -fsyntax-only \
    -I"$include" -x c++ - || { echo "$header does not compile on its own"; exit 1; }
done <"$work/installed"
echo "installed: the $(wc -l <"$work/installed") public headers and no other"

# The README's CMake block that finds the installed package, in a project
# whose program is named as the block's.
awk '/^```cmake$/ { block = ""; inside = 1; next }
     inside && /^```$/ { if (block ~ /find_package\(kpk/) printf "%s", block; inside = 0; next }
     inside { block = block $0 "\n" }' "$readme" >"$work/snippet.cmake"
grep -q 'find_package(kpk' "$work/snippet.cmake" || { echo "no CMake block with find_package(kpk in $readme"; exit 1; }
target=$(grep -o 'target_link_libraries([A-Za-z_0-9]*' "$work/snippet.cmake" | head -1 | cut -d'(' -f2)
mkdir "$work/consumer"
{
  echo 'cmake_minimum_required(VERSION 3.25)'
  echo 'project(readme_consumer CXX)'
  echo "add_executable($target engine.cpp)"
  cat "$work/snippet.cmake"
} >"$work/consumer/CMakeLists.txt"
cat >"$work/consumer/engine.cpp" <<'EOF'
#include <kpk/kpk.h>

// Ka1 Pa2 - Kh8, White to move: a win.
int main() { return kpkProbe(0, 0, 8, 63) == 1 ? 0 : 1; }
EOF
if ! cmake -S "$work/consumer" -B "$work/consumer-build" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$cxxflags" \
  -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >"$work/consumer.log" 2>&1; then
  echo "the README's CMake block does not configure against the installed package:"
  cat "$work/snippet.cmake" "$work/consumer.log"
  exit 1
fi
found=$(sed -n 's/^kpk_DIR:PATH=//p' "$work/consumer-build/CMakeCache.txt")
test "$found" = "$(echo "$prefix"/lib*/cmake/kpk)" || { echo "found the package in $found, not in $prefix"; exit 1; }
cmake --build "$work/consumer-build" >>"$work/consumer.log" 2>&1 || { cat "$work/consumer.log"; exit 1; }
"$work/consumer-build/$target" || { echo "the README's consumer probed a wrong answer"; exit 1; }
echo "the README's CMake block configures, builds and probes against the installed package"
