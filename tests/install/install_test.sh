#!/usr/bin/env bash
# `cmake --install` as a packager runs it, into a staging folder: the four
# programs, their manual pages, the README and the desktop entry, icon and
# AppStream metadata in the GNUInstallDirs places, the last two valid;
# every tool answers --version; the tools carry the usual hardening, the demo
# trades it for size.
#
#     install_test.sh BUILD_FOLDER
set -u
build=$1
. "$(dirname "$0")/../../scripts/lib.sh"
stage=$(mktemp -d)
on_exit rm -rf "$stage"

DESTDIR=$stage cmake --install "$build" --prefix /usr >"$stage.log" 2>&1
rc=$?
check "cmake --install: $(tail -n 3 "$stage.log")" [ "$rc" -eq 0 ]
rm -f "$stage.log"
for path in bin/orvanta bin/orvanta-song bin/orvanta-levels bin/orvanta-capture \
  share/man/man6/orvanta.6 share/man/man1/orvanta-song.1 share/man/man1/orvanta-levels.1 \
  share/man/man1/orvanta-capture.1 share/doc/orvanta/README.md share/applications/orvanta.desktop \
  share/icons/hicolor/128x128/apps/orvanta.png share/metainfo/org.orvanta.Orvanta.metainfo.xml; do
  check "installs /usr/$path" [ -s "$stage/usr/$path" ]
done
check "nothing else: $(cd "$stage" && find . -type f | sort | tr '\n' ' ')" [ "$(find "$stage" -type f | wc -l)" -eq 12 ]

for tool in orvanta-song orvanta-levels orvanta-capture; do
  out=$("$stage/usr/bin/$tool" --version)
  check "$tool --version prints its name and version: '$out'" grep -Eqx "$tool [0-9]+\.[0-9]+\.[0-9]+" <<<"$out"
done
for page in "$stage"/usr/share/man/man*/*; do
  name=$(basename "$page")
  title=$(sed -n 's/^\.TH \([^ ]*\) \([0-9]\) .*/\1.\2/p' "$page" | tr 'A-Z' 'a-z')
  check "$name is a manual page titled for its program ($title)" [ "$title" = "$name" ]
  check "$name names the version" grep -q '^\.TH .*"Orvanta [0-9]*\.[0-9]*\.[0-9]*"' "$page"
done

out=$(desktop-file-validate "$stage/usr/share/applications/orvanta.desktop" 2>&1)
check "the desktop entry is valid: $out" [ $? -eq 0 -a -z "$out" ]
out=$(appstreamcli validate --no-net "$stage/usr/share/metainfo/org.orvanta.Orvanta.metainfo.xml" 2>&1)
check "the AppStream metadata is valid: $out" [ $? -eq 0 ]
version=$("$stage/usr/bin/orvanta-song" --version | cut -d' ' -f2)
check "the AppStream metadata's release is the tools' version ($version)" \
  grep -q "<release version=\"$version\"" "$stage/usr/share/metainfo/org.orvanta.Orvanta.metainfo.xml"
check "the icon is a 128x128 PNG" sh -c "file '$stage/usr/share/icons/hicolor/128x128/apps/orvanta.png' | grep -q 'PNG image data, 128 x 128'"

# The tools: position-independent, full RELRO, the stack protector. The demo:
# none of these (its CMakeLists.txt says why).
hardened() {  # hardened FILE: prints "pie relro now ssp" for what it has
  local f=$1 have=""
  readelf -hW "$f" | grep -q 'Type: *DYN' && have+="pie "
  readelf -lW "$f" | grep -q GNU_RELRO && have+="relro "
  readelf -dW "$f" | grep -q 'FLAGS.*NOW' && have+="now "
  readelf -sW --dyn-syms "$f" | grep -q __stack_chk_fail && have+="ssp"
  echo "$have"
}
for tool in orvanta-song orvanta-levels orvanta-capture; do
  got=$(hardened "$stage/usr/bin/$tool")
  check "$tool is hardened (got: $got)" [ "$got" = "pie relro now ssp" ]
done
got=$(hardened "$stage/usr/bin/orvanta")
check "the demo trades the hardening for size (got: '$got')" [ -z "$got" ]

# The README says what each program needs: each library it is linked with,
# beyond the C runtime, is named in the program's own clause of the README,
# and no other of those below.
libraries='libSDL-1.2.so|SDL 1.2
libGL.so|OpenGL
libz.so|zlib
libebur128.so|libebur128
libfftw3f.so|FFTW
libcairo.so|cairo'
readme=$(tr '\n' ' ' <"$stage/usr/share/doc/orvanta/README.md")
while IFS='|' read -r program clause; do
  said=$(grep -oP "$clause.*?(;|\. )" <<<"$readme" | head -n 1)
  check "the README says what $program needs: '$said'" [ -n "$said" ]
  needed=$(readelf -dW "$stage/usr/bin/$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' |
    grep -Ev '^(libc|libm|libstdc\+\+|libgcc_s|ld-linux.*)\.so')
  for library in $needed; do
    check "$program links $library, which this test knows" grep -q "^${library%%.so*}.so|" <<<"$libraries"
  done
  linked="" named=""
  while IFS='|' read -r library name; do
    grep -q "^$library" <<<"$needed" && linked+="$name, "
    grep -qF "$name" <<<"$said" && named+="$name, "
  done <<<"$libraries"
  check "$program: the README names what it links ($linked), no more ($named)" [ "$linked" = "$named" ]
done <<'PROGRAMS'
orvanta|The demo needs
orvanta-song|`orvanta-song` needs
orvanta-capture|`orvanta-capture` needs
orvanta-levels|`orvanta-levels` needs
PROGRAMS

checks_passed
