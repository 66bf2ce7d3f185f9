#!/usr/bin/env bash
# Installs the engine's component into an empty prefix and builds the consumer
# example against it twice, with find_package(ieengine) and with pkg-config;
# each build turns a PNG made by ImageMagick a quarter and writes a JPEG at quality 83,
# which djpeg decodes and identify reports. The prefix holds the public
# headers only, and the library carries its SONAME.
# Usage: consumer_test.sh BUILD_DIR EXAMPLE_DIR COMPILER EXTRA_FLAGS VERSION
set -euo pipefail
build=$1
example=$2
compiler=$3
flags=$4
version=$5
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
prefix=$dir/prefix

cmake --install "$build" --prefix "$prefix" --component ieengine >/dev/null
libdir=$(dirname "$(find "$prefix" -name 'libieengine.so' | head -1)")
[[ -n $libdir ]]
major=${version%%.*}
[[ $(objdump -p "$libdir/libieengine.so" | awk '/SONAME/ { print $2 }') == "libieengine.so.$major" ]]
[[ -f $libdir/libieengine.so.$version ]]
[[ -f $prefix/include/ieengine/io/ieimageio.h && -f $prefix/include/ieengine/ieversion.h ]]
# No codec or internal helper is installed.
[[ ! -e $prefix/include/ieengine/formats/jpeg && ! -e $prefix/include/ieengine/core/iealloc.h ]]

# Four quarters: blue, red over lime, yellow.
convert \( -size 32x24 xc:blue xc:red +append \) \( -size 32x24 xc:lime xc:yellow +append \) -append "$dir/in.png"
check() {
  "$1" "$dir/in.png" "$dir/$2" 90 83 | grep -q "48 x 64"
  [[ $(identify -format '%m %w %h %Q' "$dir/$2") == "JPEG 48 64 83" ]]
  djpeg -outfile "$dir/$2.ppm" "$dir/$2"
  # A quarter turn counter-clockwise: red comes to the top left, blue to the
  # bottom left, yellow to the top right.
  [[ $(convert "$dir/$2.ppm" -format '%[fx:round(p{8,8}.r)] %[fx:round(p{8,8}.b)]' info:) == "1 0" ]]
  [[ $(convert "$dir/$2.ppm" -format '%[fx:round(p{8,56}.r)] %[fx:round(p{8,56}.b)]' info:) == "0 1" ]]
  [[ $(convert "$dir/$2.ppm" -format '%[fx:round(p{40,8}.r)] %[fx:round(p{40,8}.g)]' info:) == "1 1" ]]
}

cmake -S "$example" -B "$dir/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$compiler" \
  -DCMAKE_CXX_FLAGS="$flags" >/dev/null
cmake --build "$dir/cmake" >/dev/null
check "$dir/cmake/turn" cmake.jpg

export PKG_CONFIG_PATH=$libdir/pkgconfig
[[ $(pkg-config --modversion ieengine) == "$version" ]]
# shellcheck disable=SC2046,SC2086
"$compiler" -std=c++20 $flags "$example/main.cpp" -o "$dir/turn-pc" $(pkg-config --cflags --libs ieengine) \
  -Wl,-rpath,"$libdir"
check "$dir/turn-pc" pkgconfig.jpg
echo ok
