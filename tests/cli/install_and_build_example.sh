#!/usr/bin/env bash
# Installs the build into a scratch prefix, checks what landed there, builds
# the example host against it with pkg-config (by hand and with its Makefile)
# and with find_package, runs each build and probes the files it records.
# Arguments: build folder, examples folder, cmake, sanitizers the build uses.
set -euo pipefail
build=$1 examples=$2 cmake=$3 sanitize=${4:-}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/halvix-install-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
fail() { echo "FAIL: $*" >&2; exit 1; }

"$cmake" --install "$build" --prefix "$prefix" >/dev/null

# The library with its versioned name chain, the header, both package files
# and the command-line tool.
pc=$(find "$prefix" -name halvix.pc)
[ -n "$pc" ] || fail "no halvix.pc installed"
libdir=$(dirname "$(dirname "$pc")")
[ -f "$prefix/include/halvix.h" ] || fail "no halvix.h"
[ -f "$libdir/cmake/halvix/halvixConfig.cmake" ] || fail "no halvixConfig.cmake"
[ -x "$prefix/bin/halvix-record" ] || fail "no halvix-record"
real=$(readlink -f "$libdir/libhalvix.so")
[[ $(basename "$real") =~ ^libhalvix\.so\.[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "libhalvix.so points at $real"
soname=$(readelf -d "$real" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
[[ $soname =~ ^libhalvix\.so\.[0-9]+$ ]] || fail "SONAME is '$soname'"
[ "$(readlink -f "$libdir/$soname")" = "$real" ] || fail "$soname does not lead to $real"

export PKG_CONFIG_PATH=$libdir/pkgconfig
version=$(pkg-config --modversion halvix)
[ -n "$version" ] || fail "pkg-config knows no halvix"

# One version everywhere: the installed header's macros, the library's file
# name and SONAME, pkg-config, the CMake package and the tool.
header=$prefix/include/halvix.h
cmp -s "$header" "$(dirname "$examples")/include/halvix.h" || fail "the installed halvix.h differs from the source's"
part() { sed -n "s/^#define HALVIX_VERSION_$1 \([0-9][0-9]*\)\$/\1/p" "$header"; }
declared="$(part MAJOR).$(part MINOR).$(part PATCH)"
[[ $declared =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "halvix.h declares version '$declared'"
string=$(sed -n 's/^#define HALVIX_VERSION_STRING "\(.*\)"$/\1/p' "$header")
[ "$string" = "$declared" ] || fail "HALVIX_VERSION_STRING is '$string', the parts say $declared"
[ "$(basename "$real")" = "libhalvix.so.$declared" ] || fail "the library is $(basename "$real"), the header says $declared"
[ "$soname" = "libhalvix.so.$(part MAJOR)" ] || fail "SONAME $soname, the header's major version is $(part MAJOR)"
[ "$version" = "$declared" ] || fail "pkg-config says $version, the header $declared"
package=$(sed -n 's/^set(PACKAGE_VERSION "\(.*\)")$/\1/p' "$libdir/cmake/halvix/halvixConfigVersion.cmake")
[ "$package" = "$declared" ] || fail "the CMake package says '$package', the header $declared"
tool=$("$prefix/bin/halvix-record" --version)
[ "$tool" = "halvix-record $declared" ] || fail "halvix-record --version says '$tool'"

flags=(-std=c11 -Wall -Wextra -Wpedantic -Werror)
[ -n "$sanitize" ] && flags+=(-fsanitize="$sanitize")

check_outputs() {  # folder
  local v a g
  v=$(ffprobe -v error -select_streams v:0 -show_entries stream=codec_name -of csv=p=0 "$1/example.mp4")
  a=$(ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,sample_rate,channels -of csv=p=0 "$1/example.mp4")
  g=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=codec_name,nb_read_frames -of csv=p=0 "$1/example.gif")
  [ "$v" = h264 ] || fail "example.mp4 video is '$v'"
  [ "$a" = "aac,48000,2" ] || fail "example.mp4 audio is '$a'"
  [ "$g" = "gif,60" ] || fail "example.gif is '$g'"
  ffmpeg -v error -i "$1/example.mp4" -f null - || fail "example.mp4 does not decode"
}

# 1. By hand, the way the documentation says.
mkdir "$scratch/by-hand"
# shellcheck disable=SC2046
cc "${flags[@]}" -o "$scratch/by-hand/record_example" "$examples/record_example.c" \
   $(pkg-config --cflags --libs halvix) -lm
LD_LIBRARY_PATH=$libdir "$scratch/by-hand/record_example" "$scratch/by-hand" > "$scratch/by-hand/out.txt" \
  || fail "the example built by hand failed"
[ "$(cat "$scratch/by-hand/out.txt")" = "$scratch/by-hand/example.mp4
$scratch/by-hand/example.gif" ] || fail "the example printed: $(cat "$scratch/by-hand/out.txt")"
check_outputs "$scratch/by-hand"

# 2. With the example's Makefile, in a copy of its folder (when make is here).
if command -v make >/dev/null; then
  cp -r "$examples" "$scratch/make"
  make -s -C "$scratch/make" CFLAGS="${flags[*]}" >/dev/null || fail "make failed"
  LD_LIBRARY_PATH=$libdir "$scratch/make/record_example" "$scratch/make" >/dev/null || fail "the Makefile's example failed"
  check_outputs "$scratch/make"
else
  echo "no make here: the Makefile was not tried"
fi

# 3. With find_package(halvix) and the imported target; the installed
#    library is found through the build's run path, no LD_LIBRARY_PATH.
"$cmake" -S "$examples" -B "$scratch/cmake" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_FLAGS="${flags[*]}" >/dev/null || fail "find_package(halvix) failed"
"$cmake" --build "$scratch/cmake" >/dev/null || fail "the find_package build failed"
"$scratch/cmake/record_example" "$scratch/cmake" >/dev/null || fail "the find_package example failed"
check_outputs "$scratch/cmake"

# 4. The installed tool finds the installed library by itself.
"$prefix/bin/halvix-record" --demo --frames 3 --size 32x32 "$scratch/tool.gif" || fail "installed halvix-record failed"
echo "installed $version into $prefix; the example built and ran"
