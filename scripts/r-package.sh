#!/usr/bin/env bash
# Assembles the R package's source package in BUILD/sacorr (r/ with the engine's sources inside,
# so that the package is whole in itself) and builds its tarball BUILD/sacorr_VERSION.tar.gz.
# With "check": also R CMD check --no-manual on the tarball, with the package installed in a
# library of its own, BUILD/library, and its testthat tests; the tests that compare with the
# command-line program take it from SACORR_BINARY and SACORR_LARGE_BINARY, or are skipped.
#   scripts/r-package.sh BUILD [check]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(mkdir -p "$1" && cd "$1" && pwd)
package=$build/sacorr
version=$(sed -n 's/^project(sacorr VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")

rm -rf "$package"
cp -r "$root/r" "$package"
sed -i "s/@VERSION@/$version/" "$package/DESCRIPTION"
# The example data sets, for the examples and the tests.
mkdir -p "$package/inst/extdata"
cp "$root"/examples/{sites,soils,stations}.csv "$root"/examples/{limits,moran,classes}.txt \
  "$package/inst/extdata/"
# The engine: the sources of stats/ that src/CMakeLists.txt lists, the run layer, with the
# headers they include.
listed() {
  awk -v list="$1" '$0 ~ "^set\\(" list { inside = 1; next } inside && /^\)/ { inside = 0 }
                    inside { print $1 }' "$root/src/CMakeLists.txt"
}
sources=()
for file in $(listed stats_sources); do sources+=("stats/$file"); done
for file in $(listed run_sources); do sources+=("run/$file"); done
(cd "$root/src" && find stats run -name '*.h' &&
   printf '%s\n' "${sources[@]}") | while read -r file; do
  mkdir -p "$package/src/$(dirname "$file")"
  cp "$root/src/$file" "$package/src/$file"
done
objects=$(printf '%s\n' "${sources[@]}" | sed 's/\.cc$/.o/' | tr '\n' ' ')
# Each engine object at -O3, as the program's release build compiles it; the distances' and the
# pair kernels' also without errno from their square roots, as src/CMakeLists.txt has them.
# pocketfft's header (the grid route's transforms) is the system's, where Debian's pythran has it.
pocketfft=/usr/lib/python3/dist-packages/pythran/pythonic/numpy/fft
rules=$(for file in "${sources[@]}"; do
  case $file in
    stats/distance_classes.cc | stats/pairs/pair_kernels.cc | stats/pairs/sphere_tiles.cc)
      flags="-O3 -fno-math-errno" ;;
    stats/multiple_fit.cc) flags="-O3 -DEIGEN_DONT_VECTORIZE -DEIGEN_MPL2_ONLY" ;;
    stats/grid/plane_transform.cc) flags="-O3 -isystem $pocketfft" ;;
    *) flags=-O3 ;;
  esac
  printf '%s: %s\n\t$(CXX) $(ALL_CPPFLAGS) $(ALL_CXXFLAGS) %s -c %s -o %s\n' \
    "${file%.cc}.o" "$file" "$flags" "$file" "${file%.cc}.o"
done)
# Eigen's headers (the multiple correlation's fit) are the system's, as Boost's are.
eigen=$(pkg-config --cflags eigen3)
awk -v objects="$objects" -v rules="$rules" -v eigen="$eigen" \
  '{ sub(/@ENGINE_OBJECTS@/, objects); sub(/@ENGINE_RULES@/, rules); sub(/@EIGEN_CFLAGS@/, eigen);
     print }' \
  "$package/src/Makevars.in" > "$package/src/Makevars"
rm "$package/src/Makevars.in"

cd "$build"
rm -f "sacorr_$version.tar.gz"
R CMD build --no-build-vignettes sacorr
[ "${2:-}" = check ] || exit 0
rm -rf library check repository && mkdir -p library check repository/src/contrib
# The check looks for cycles of dependencies in the packages of R's repositories, which it would
# fetch from the network: an empty repository of its own, in the build folder, stands for them.
touch repository/src/contrib/PACKAGES
echo "options(repos = c(none = 'file://$build/repository'))" > repository/profile.R
R_PROFILE_USER=$build/repository/profile.R \
  R CMD check --no-manual --library="$build/library" -o "$build/check" "sacorr_$version.tar.gz"
