#!/usr/bin/env bash
# Builds and runs the consumer fixture in all three ways, in a temporary
# folder: against an installed package, with add_subdirectory, and with
# FetchContent from this checkout's committed HEAD. Any extra arguments go to
# every configure (e.g. CMAKE_C_COMPILER/CMAKE_CXX_COMPILER).
# KPK_CONSUMER_WAYS, such as "subdirectory", limits it to some of the three
# ways (package, subdirectory, fetch).
set -euo pipefail
ways=" ${KPK_CONSUMER_WAYS:-package subdirectory fetch} "
wanted() { [[ $ways == *" $1 "* ]]; }
here="$(cd "$(dirname "$0")" && pwd)"
source="$(cd "$here/../.." && pwd)"
work="$(mktemp -d /tmp/kpk-consumer-XXXXXX)"
trap 'rm -rf "$work"' EXIT

# Configures and builds the project in folder $1 as $2.
build() {
  local folder=$1 name=$2; shift 2
  cmake -S "$folder" -B "$work/$name" "$@" >"$work/$name.log" 2>&1 \
    || { cat "$work/$name.log"; return 1; }
  cmake --build "$work/$name" -j 6 >>"$work/$name.log" 2>&1 || { cat "$work/$name.log"; return 1; }
}

run() {
  local name=$1; shift
  echo "-- consumer: $name"
  build "$here" "$name" "$@"
  "$work/$name/engine17"
  "$work/$name/engine20"
}

# A C-only project (no C++ enabled) linking the library.
run_c() {
  local name=$1; shift
  echo "-- consumer: $name, in C alone"
  build "$here/c_only" "$name-c" "$@"
  "$work/$name-c/c_engine"
}

if wanted package; then
# 1. Installed package in a fresh prefix. The library is built as a
#    consumer would build it: no tests, no benchmarks; with the programs,
#    which go into bin/.
cmake -S "$source" -B "$work/library" -DCMAKE_BUILD_TYPE=Release -DKPK_BUILD_TESTS=OFF \
  -DKPK_BUILD_BENCH=OFF "$@" >"$work/library.log" 2>&1 \
  && cmake --build "$work/library" -j 6 >>"$work/library.log" 2>&1 \
  && cmake --install "$work/library" --prefix "$work/prefix" >>"$work/library.log" 2>&1 \
  || { cat "$work/library.log"; exit 1; }
test -f "$work/prefix/include/kpk/kpk.h"
test -f "$work/prefix/include/kpk/kpk_c.h"
"$work/prefix/bin/kpkprobe" --version | grep -q '^kpkprobe '
(cd "$work" && "$work/prefix/bin/kpkgen" >/dev/null && test -s kpk.dat && rm kpk.dat kpk_table.c)
# The installed target names its include folder once.
includes=$(grep -o 'INTERFACE_INCLUDE_DIRECTORIES "[^"]*"' "$work"/prefix/lib*/cmake/kpk/kpkTargets.cmake)
test "$includes" = 'INTERFACE_INCLUDE_DIRECTORIES "${_IMPORT_PREFIX}/include"' \
  || { echo "installed include folders: $includes"; exit 1; }
run package -DCMAKE_BUILD_TYPE=Release -DKPK_CONSUME=package -DCMAKE_PREFIX_PATH="$work/prefix" "$@"
run_c package -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$work/prefix" "$@"
fi

if wanted subdirectory; then
# 2. The source tree as a subdirectory, in a consumer that sets no build type
#    (the library must leave it unset). As a subproject the library installs
#    nothing into the consumer's prefix.
run subdirectory -DKPK_CONSUME=subdirectory -DKPK_SOURCE_DIR="$source" "$@"
cmake --install "$work/subdirectory" --prefix "$work/subdirectory-prefix" >/dev/null
test -z "$(find "$work/subdirectory-prefix" -type f 2>/dev/null)" \
  || { echo "a subproject installed files:"; find "$work/subdirectory-prefix" -type f; exit 1; }
fi

if wanted fetch; then
# 3. FetchContent from the local checkout.
run fetch -DCMAKE_BUILD_TYPE=Release -DKPK_CONSUME=fetch -DKPK_GIT_REPOSITORY="$source" \
  -DKPK_GIT_TAG="$(git -C "$source" rev-parse HEAD)" "$@"
fi
echo "-- consumer:$ways built and probed, in C++ and in C alone"
