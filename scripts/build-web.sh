#!/bin/sh
# Builds the web page into a folder (default build-web/site): the command line's engine compiled
# to WebAssembly with Debian's emscripten, beside the page's own files (web/site/). Serve the
# folder with scripts/serve-web.sh.
set -eu
cd "$(dirname "$0")/.."
site=${1:-build-web/site}
build=build-web
jobs=${SACORR_JOBS:-4}
for tool in emcc em++; do
  command -v "$tool" >/dev/null || { echo "build-web: $tool not found (Debian: emscripten)" >&2; exit 1; }
done
# emscripten's optimizer is run with the first node on the PATH and needs Debian's node modules
# (acorn), which a node from elsewhere does not look for.
export NODE_PATH="/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}"
# Boost's headers alone, not the rest of /usr/include, which is the system's C library's.
[ -f /usr/include/boost/math/distributions/fisher_f.hpp ] ||
  { echo "build-web: Boost.Math not found (Debian: libboost-math-dev)" >&2; exit 1; }
# Eigen's and pocketfft's headers, where the native build finds them (Debian's packages).
eigen=/usr/include/eigen3
pocketfft=/usr/lib/python3/dist-packages/pythran/pythonic/numpy/fft
[ -f "$eigen/Eigen/QR" ] || { echo "build-web: Eigen not found (Debian: libeigen3-dev)" >&2; exit 1; }
[ -f "$pocketfft/pocketfft.hpp" ] ||
  { echo "build-web: pocketfft not found (Debian: python3-pythran)" >&2; exit 1; }
mkdir -p "$build/boost" "$build/objects" "$site"
ln -sfn /usr/include/boost "$build/boost/boost"
version=$(sed -n 's/^project(sacorr VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
# The flags of the native build that decide results (no contraction of products and sums; the
# distances' roots without errno) and its warnings; -fexceptions, which emscripten leaves off.
SACORR_WEB_FLAGS="-std=c++20 -O3 -msimd128 -fexceptions -ffp-contract=off -Wall -Wextra -Wshadow \
-Isrc -isystem $build/boost -isystem $eigen -isystem $pocketfft -DSACORR_UNIT_CAPACITY=400 \
-DSACORR_VERSION='\"$version\"'"
# Warnings are errors in CI, as in the native build (whose -Wconversion would name, in this 32-bit
# target, the narrowings of 64-bit counts to sizes that a browser's memory never reaches).
[ -n "${CI:-}" ] && SACORR_WEB_FLAGS="$SACORR_WEB_FLAGS -Werror"
SACORR_WEB_OBJECTS=$build/objects
export SACORR_WEB_FLAGS SACORR_WEB_OBJECTS
# The GIS reader (gis_reader.cc) is a program of its own, linked to GDAL, which a page cannot
# run: the page's engine is sacorr's without GDAL, and refuses GIS files in that build's words.
# The multiple correlation's fit takes Eigen with the native build's defines.
ls src/stats/*.cc src/stats/*/*.cc src/run/*.cc src/report/*.cc src/textio/*.cc src/driver/*.cc \
  web/src/*.cc | grep -v -e '^src/driver/main\.cc$' -e '^src/driver/gis_reader\.cc$' |
  xargs -P "$jobs" -n 1 sh -c '
  extra=
  case $0 in src/stats/distance_classes.cc|src/stats/pairs/pair_kernels.cc|\
    src/stats/pairs/sphere_tiles.cc) extra=-fno-math-errno;;
    src/stats/multiple_fit.cc) extra="-DEIGEN_DONT_VECTORIZE -DEIGEN_MPL2_ONLY";; esac
  eval em++ $SACORR_WEB_FLAGS $extra -c "$0" -o "$SACORR_WEB_OBJECTS/$(echo "$0" | tr / _).o"'
em++ -O3 -fexceptions "$build"/objects/*.o -o "$site/engine.js" \
  -sMODULARIZE=1 -sEXPORT_NAME=createEngine -sENVIRONMENT=worker -sALLOW_MEMORY_GROWTH=1 \
  -sEXPORTED_FUNCTIONS=_page_run,_page_columns,_malloc,_free \
  -sEXPORTED_RUNTIME_METHODS=FS,allocateUTF8,UTF8ToString
cp web/site/* "$site/"
echo "build-web: the page is in $site"
