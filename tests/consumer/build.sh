#!/usr/bin/env bash
# Builds and runs the consumer fixture in all three ways, in a temporary
# folder: against an installed package, with add_subdirectory, and with
# FetchContent from this checkout's committed HEAD. Any extra arguments go to
# every configure (e.g. CMAKE_C_COMPILER/CMAKE_CXX_COMPILER).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source="$(cd "$here/../.." && pwd)"
work="$(mktemp -d /tmp/kpk-consumer-XXXXXX)"
trap 'rm -rf "$work"' EXIT

run() {
  local name=$1; shift
  echo "-- consumer: $name"
  cmake -S "$here" -B "$work/$name" "$@" >"$work/$name.log" 2>&1 \
    || { cat "$work/$name.log"; return 1; }
  cmake --build "$work/$name" -j >>"$work/$name.log" 2>&1 || { cat "$work/$name.log"; return 1; }
  "$work/$name/engine17"
  "$work/$name/engine20"
}

# 1. Installed package in a fresh prefix. The library is built as a
#    consumer would build it: no tests, no benchmarks.
cmake -S "$source" -B "$work/library" -DCMAKE_BUILD_TYPE=Release -DKPK_BUILD_TESTS=OFF \
  -DKPK_BUILD_BENCH=OFF -DKPK_BUILD_TOOLS=OFF "$@" >"$work/library.log" 2>&1 \
  && cmake --build "$work/library" -j >>"$work/library.log" 2>&1 \
  && cmake --install "$work/library" --prefix "$work/prefix" >>"$work/library.log" 2>&1 \
  || { cat "$work/library.log"; exit 1; }
test -f "$work/prefix/include/kpk/kpk.h"
test -f "$work/prefix/include/kpk/kpk_c.h"
run package -DCMAKE_BUILD_TYPE=Release -DKPK_CONSUME=package -DCMAKE_PREFIX_PATH="$work/prefix" "$@"

# 2. The source tree as a subdirectory, in a consumer that sets no build type
#    (the library must leave it unset).
run subdirectory -DKPK_CONSUME=subdirectory -DKPK_SOURCE_DIR="$source" "$@"

# 3. FetchContent from the local checkout.
run fetch -DCMAKE_BUILD_TYPE=Release -DKPK_CONSUME=fetch -DKPK_GIT_REPOSITORY="$source" \
  -DKPK_GIT_TAG="$(git -C "$source" rev-parse HEAD)" "$@"
echo "-- consumer: all three ways built and probed"
