#!/usr/bin/env bash
# Cross-builds the Windows programs into build-win/bin/ with Debian's mingw-w64: the four
# programs as .exe, stepinet.dll and the gui popup module steppopup_gui.dll, the C++
# run-time linked in. Also builds the unit tests, which run through Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh g++-mingw-w64-x86-64-posix libz-mingw-w64-dev
# The toolchain is read at the first configure only; naming it again makes CMake warn.
toolchain=()
[ -f build-win/CMakeCache.txt ] || toolchain=(-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake)
cmake -S . -B build-win -G Ninja -DCMAKE_BUILD_TYPE=Release "${toolchain[@]}" >/dev/null
cmake --build build-win
