#!/usr/bin/env bash
# The installed package from a user's side: `cmake --install` into a temporary prefix, then
# examples/chords_of built against it three ways (CMake package with the shared and with the
# static library, pkg-config) and run on a rendered song; the installed corviso runs from
# another folder and finds its beat tracker jar in PREFIX/share/corviso/.
#   bash tests/installed_package_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
BUILD=$1
SOURCE=$2
work=$(mktemp -d /tmp/corviso_install_XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix=$work/prefix
cmake --install "$BUILD" --prefix "$prefix" >/dev/null
libdir=$(cd "$prefix" && dirname "$(find . -name libcorviso.a)")
libdir=$prefix/${libdir#./}
for f in "$libdir/libcorviso.a" "$libdir/libcorviso.so" "$libdir/pkgconfig/corviso.pc" \
         "$libdir/cmake/corviso/corvisoConfig.cmake" "$prefix/include/corviso/corviso.h" \
         "$prefix/include/corviso/Chordtype.h" "$prefix/include/corviso/AccurateRecogniser.h" \
         "$prefix/bin/corviso" "$prefix/bin/corviso_train" "$prefix/bin/corviso_eval"; do
    [ -e "$f" ] || fail "not installed: ${f#$prefix/}"
done
version=$(sed -n 's/^Version: //p' "$libdir/pkgconfig/corviso.pc")
major_minor=${version%.*}
[ -f "$libdir/libcorviso.so.$version" ] || fail "no libcorviso.so.$version"
soname=$(objdump -p "$libdir/libcorviso.so.$version" | awk '$1 == "SONAME" {print $2}')
[ "$soname" = "libcorviso.so.$major_minor" ] || fail "SONAME is '$soname', not libcorviso.so.$major_minor"

# A song of four chords, two seconds each.
printf '0\tCMaj\n2\tAMin\n4\tFMaj\n6\tGMaj\n8\tN\n' > "$work/song.lab"
"$BUILD/render_chords" "$work/song.lab" "$work/song.wav" -r 22050 >/dev/null

# Client 1 and 2: the CMake package, shared and static.
for kind in shared static; do
    static=OFF
    [ $kind = static ] && static=ON
    cmake -S "$SOURCE/examples" -B "$work/example-$kind" -DCMAKE_PREFIX_PATH="$prefix" \
          -DCMAKE_BUILD_TYPE=Release -DCORVISO_STATIC=$static >/dev/null
    cmake --build "$work/example-$kind" >/dev/null
    "$work/example-$kind/chords_of" --accurate -k "$work/song.wav" > "$work/$kind.out"
done
# (ldd's output is kept first: grep -q stops reading early, which would fail the pipe.)
libs=$(ldd "$work/example-shared/chords_of")
grep -q "libcorviso.so.$major_minor => $libdir/" <<< "$libs" ||
    fail "the shared example does not load $libdir/libcorviso.so.$major_minor"
libs=$(ldd "$work/example-static/chords_of")
if grep -q libcorviso <<< "$libs"; then fail "the static example loads libcorviso"; fi

# Client 3: pkg-config, with the README's command line as it stands: the program runs from the private
# prefix without LD_LIBRARY_PATH (the .pc file's Libs carry the run path).
# The README's PKG_CONFIG_PATH below its prefix ($HOME/corviso/lib/pkgconfig) is where the .pc file lies.
readme_pc=$(sed -n 's|.*PKG_CONFIG_PATH="\$HOME/corviso/\([^"]*\)".*|\1|p' "$SOURCE/README.md")
[ -n "$readme_pc" ] || fail "no pkg-config line with PKG_CONFIG_PATH=\"\$HOME/corviso/...\" in README.md"
[ -f "$prefix/$readme_pc/corviso.pc" ] || fail "README's PKG_CONFIG_PATH ($readme_pc) holds no corviso.pc"
flags=$(PKG_CONFIG_PATH="$prefix/$readme_pc" pkg-config --cflags --libs corviso)
# shellcheck disable=SC2086  # the flags are separate words
g++ -std=c++17 "$SOURCE/examples/chords_of.cpp" $flags -o "$work/chords_of_pc"
libs=$(env -u LD_LIBRARY_PATH ldd "$work/chords_of_pc")
grep -q "libcorviso.so.$major_minor => $libdir/" <<< "$libs" ||
    fail "the pkg-config example does not load $libdir/libcorviso.so.$major_minor"
env -u LD_LIBRARY_PATH "$work/chords_of_pc" --accurate -k "$work/song.wav" > "$work/pkgconfig.out"

# The three agree, and they print the key and the rendered chords: "start<TAB>end<TAB>label", the
# segments covering the song without gaps.
cmp -s "$work/shared.out" "$work/static.out" || fail "shared and static clients differ"
cmp -s "$work/shared.out" "$work/pkgconfig.out" || fail "CMake and pkg-config clients differ"
awk -F'\t' '
    BEGIN { want["CMaj"] = 0; want["AMin"] = 2; want["FMaj"] = 4; want["GMaj"] = 6 }
    NR == 1 { if ($0 != "key\tC major") { print "key line: " $0; bad = 1 } next }
    NF != 3 { print "bad line: " $0; bad = 1 }
    NR == 2 && $1 != 0 { print "first segment starts at " $1; bad = 1 }
    NR > 2 && $1 != end { print "gap before " $0; bad = 1 }
    { end = $2 }
    ($3 in want) && ($1 - want[$3])^2 < 0.3^2 && ($2 - want[$3] - 2)^2 < 0.3^2 { found[$3] = 1 }
    END {
        for (c in want) if (!(c in found)) { print "no segment " c " near " want[c] " s"; bad = 1 }
        if (end < 7.7 || end > 8.1) { print "segments end at " end; bad = 1 }
        exit bad
    }' "$work/shared.out" || { cat "$work/shared.out" >&2; fail "chords_of printed wrong segments"; }

# The default recogniser: the segments are the label file's chord changes, as the installed
# corviso writes them (times with a decimal comma there), and the built corviso writes the same.
mkdir "$work/a" "$work/b"
"$BUILD/corviso" "$work/song.wav" "$work/a/" >/dev/null
(cd "$work" && "$prefix/bin/corviso" song.wav b/ >/dev/null)
cmp -s "$work/a/song.txt" "$work/b/song.txt" || fail "installed corviso writes another label file"
"$work/example-shared/chords_of" "$work/song.wav" > "$work/default.out"
tail -n +2 "$work/b/song.txt" | tr ',' '.' | paste - "$work/default.out" | awk -F'\t' '
    NF != 5 || ($1 - $3)^2 > 1e-6 || $2 != $5 { print "label file and segments differ: " $0; bad = 1 }
    END { exit bad }' || fail "default segments differ from the label file"

# Bad input: a clear message and status 2.
status=0
"$work/example-shared/chords_of" "$work/missing.wav" 2> "$work/err" >/dev/null || status=$?
[ $status = 2 ] && grep -q "chords_of: $work/missing.wav" "$work/err" || fail "missing file: status $status"

# The installed analyzer finds its beat tracker, run from a folder that holds no jar.
if [ -f "$BUILD/beatroot-0.5.3.jar" ] && command -v java >/dev/null; then
    [ -f "$prefix/share/corviso/beatroot-0.5.3.jar" ] || fail "jar not installed"
    mkdir "$work/c"
    (cd "$work" && "$prefix/bin/corviso" -b 1 song.wav c/ > "$work/beats.log" 2>&1) ||
        { cat "$work/beats.log" >&2; fail "installed corviso -b 1 failed"; }
    [ -s "$work/c/song.beat.txt" ] || fail "installed corviso -b 1 wrote no beat file"
fi
echo "installed package: library, headers, programs, corviso.pc and CMake package work"
