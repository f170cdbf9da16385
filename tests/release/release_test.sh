#!/usr/bin/env bash
# scripts/release twice on the commit checked out in SOURCE_FOLDER, each from
# a fresh clone in a folder of its own, at the same time and under a different
# clock, time zone, locale and umask: both runs must give the same SHA256SUMS. Then
# the first run's release is checked as a user meets it: lintian finds no
# error or warning in the packages, the demo sits in /usr/games within its
# 32 KiB and starts and ends on a key press (under DISPLAY), its menu entry
# and metadata validate, and each archive holds what it should.
#
#     release_test.sh SOURCE_FOLDER
set -u
source_folder=$1
. "$source_folder/scripts/lib.sh"

if ! git -C "$source_folder" rev-parse --verify -q HEAD >/dev/null 2>&1; then
  echo "skipped: a release is made from a git repository, and $source_folder is not one"
  exit 77
fi
if ! command -v faketime >/dev/null; then
  echo "skipped: the second release runs on a clock of its own, and this system has no faketime"
  exit 77
fi
if ! command -v dpkg-buildpackage >/dev/null; then
  echo "skipped: the release builds Debian packages, and this system has no dpkg-buildpackage"
  exit 77
fi
commit=$(git -C "$source_folder" rev-parse HEAD)
[ -z "$(git -C "$source_folder" status --porcelain --untracked-files=no)" ] ||
  echo "note: the release is of commit ${commit:0:12}; changes not committed are not tested"

work=$(mktemp -d)
on_exit rm -rf "$work"
release() {  # release FOLDER UMASK COMMAND...: clones the commit into FOLDER and releases it under COMMAND
  local folder=$1 mask=$2
  shift 2
  mkdir -p "$folder"
  git clone -q --no-checkout "$source_folder" "$folder" && git -C "$folder" checkout -q "$commit" &&
    (cd "$folder" && umask "$mask" && "$@" scripts/release >"$folder.log" 2>&1)
}
# Side by side: much of a release runs on one core (packaging, compression,
# the checks of its tools), so two at once keep both cores busy; neither
# reads the other's folder. The second runs 400 days ahead on a clock of its
# own (libfaketime), so a time that leaks into a file differs between the two
# even where both runs reach it in the same second. SDL for Windows is built
# once, into the source folder's Windows build, and both take it from there.
sdl=ORVANTA_WINDOWS_SDL=$source_folder/build-windows/sdl
a=$work/a/orvanta
b=$work/second-run/with/a/deeper/folder/orvanta
release "$a" 022 env TZ=UTC LC_ALL=C.UTF-8 "$sdl" &
first=$!
release "$b" 077 faketime -f +400d env TZ=Pacific/Kiritimati LC_ALL=C SOURCE_DATE_EPOCH=1 "$sdl" &
second=$!
# The status is taken before the message's $(...), which would set $? itself.
wait "$first"
status=$?
check "scripts/release in $a: $(tail -n 5 "$a.log")" [ "$status" -eq 0 ]
wait "$second"
status=$?
check "scripts/release in $b: $(tail -n 5 "$b.log")" [ "$status" -eq 0 ]
a=$a/release
b=$b/release
if [ ! -s "$a/SHA256SUMS" ] || [ ! -s "$b/SHA256SUMS" ]; then exit 1; fi
check "the same SHA256SUMS both times: $(diff "$a/SHA256SUMS" "$b/SHA256SUMS" | tr '\n' ' ')" \
  cmp -s "$a/SHA256SUMS" "$b/SHA256SUMS"
check "SHA256SUMS holds what is there" sh -c "cd '$a' && sha256sum --quiet -c SHA256SUMS"
version=$(sed -n 's/^project(orvanta VERSION \([0-9.]*\) .*/\1/p' "$source_folder/CMakeLists.txt")
expected="SHA256SUMS orvanta-$version-linux-x86_64.tar.gz orvanta-$version-web.zip orvanta-$version.tar.gz \
orvanta-$version-windows-x86_64.zip orvanta-tools_$version-1_amd64.deb orvanta_$version-1_amd64.deb"
got=$(cd "$a" && find . -type f -printf '%P\n' | sort | paste -sd ' ')
check "the release's files: $got" [ "$got" = "$(tr ' ' '\n' <<<"$expected" | sort | paste -sd ' ')" ]

# The packages.
out=$(cd "$a" && lintian --fail-on error,warning ./*.deb 2>&1)
check "lintian finds no error or warning: $out" [ $? -eq 0 ]
root=$work/installed
for deb in "$a"/*.deb; do dpkg-deb -x "$deb" "$root"; done
demo=$root/usr/games/orvanta
check "the demo is in /usr/games and stripped: $(file -b "$demo")" sh -c "file -b '$demo' | grep -q ', stripped'"
size=$(stat -c %s "$demo")
check "the packaged demo is within 32 KiB ($size bytes)" [ "$size" -le 32768 ]
for tool in orvanta-song orvanta-levels orvanta-capture; do
  check "$tool in /usr/bin answers --version" sh -c "'$root/usr/bin/$tool' --version | grep -qx '$tool $version'"
done
check "the demo's manual page is in section 6" [ -s "$root/usr/share/man/man6/orvanta.6.gz" ]
out=$(desktop-file-validate "$root/usr/share/applications/orvanta.desktop" 2>&1)
check "the menu entry is valid: $out" [ $? -eq 0 -a -z "$out" ]
check "the menu entry starts the demo, whose icon is there" sh -c \
  "grep -qx 'Exec=orvanta' '$root/usr/share/applications/orvanta.desktop' &&
   [ -s '$root/usr/share/icons/hicolor/128x128/apps/orvanta.png' ]"
out=$(appstreamcli validate --no-net "$root"/usr/share/metainfo/*.xml 2>&1)
check "the AppStream metadata is valid: $out" [ $? -eq 0 ]
if [ -n "${DISPLAY:-}" ]; then
  out=$("$source_folder/tests/shell/demo_run_test.sh" "$demo" 2>&1)
  status=$?
  check "the packaged demo starts and a key ends it: $(grep FAIL <<<"$out" | tr '\n' ' ')" [ "$status" -eq 0 ]
else
  echo "note: no DISPLAY, the packaged demo is not started"
fi

# The archives.
listing=$(tar -tzf "$a/orvanta-$version.tar.gz" | grep -v '/$' | sed "s|^orvanta-$version/||" | sort)
check "the source archive is the commit's tree" \
  [ "$listing" = "$(git -C "$source_folder" ls-tree -r --name-only "$commit" | sort)" ]
listing=$(tar -tzf "$a/orvanta-$version-linux-x86_64.tar.gz")
for path in bin/orvanta bin/orvanta-song bin/orvanta-levels bin/orvanta-capture share/man/man6/orvanta.6.gz \
  share/man/man1/orvanta-song.1.gz README.md LICENSE DEPENDENCIES; do
  check "the binary archive holds $path" grep -qx "orvanta-$version-linux-x86_64/$path" <<<"$listing"
done
check "the binary archive's programs are the packages' own" sh -c \
  "tar -xzOf '$a/orvanta-$version-linux-x86_64.tar.gz' orvanta-$version-linux-x86_64/bin/orvanta | cmp -s - '$demo'"
deps=$(tar -xzOf "$a/orvanta-$version-linux-x86_64.tar.gz" "orvanta-$version-linux-x86_64/DEPENDENCIES")
check "DEPENDENCIES names the demo's libraries: $(grep '^orvanta:' <<<"$deps")" \
  grep -Eq '^orvanta: .*libSDL-1\.2\.so\.0.*\(glibc [0-9.]+ or newer\)' <<<"$deps"
# The site's files are whatever scripts/web builds; a page and its WebAssembly at least.
listing=$(unzip -Z1 "$a/orvanta-$version-web.zip")
check "the web archive holds the page" grep -qx "orvanta-$version-web/index.html" <<<"$listing"
check "the web archive holds its WebAssembly" grep -q "^orvanta-$version-web/.*\.wasm$" <<<"$listing"
listing=$(unzip -Z1 "$a/orvanta-$version-windows-x86_64.zip" | paste -sd ' ')
win=orvanta-$version-windows-x86_64
check "the Windows archive holds the program, SDL, the readme and the license: $listing" \
  [ "$listing" = "$win/LICENSE $win/README.txt $win/SDL.dll $win/orvanta.exe" ]
readme=$(unzip -p "$a/orvanta-$version-windows-x86_64.zip" "$win/README.txt")
readme_fits() { grep -q "version $version for Windows" <<<"$readme" && ! grep -qv $'\r$' <<<"$readme"; }
check "the Windows readme is for this version, in Windows' line endings" readme_fits

checks_passed
