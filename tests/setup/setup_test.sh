#!/usr/bin/env bash
# scripts/setup against stand-in package tools: on Debian and Ubuntu with
# classic SDL or sdl12-compat and an older or newer clang, it asks apt-get for
# exactly what is missing; on a system without dpkg and apt-get it checks what
# the build uses and names what is missing, by purpose.
#
#     setup_test.sh SCRIPTS/SETUP
set -u
setup=$1
. "$(dirname "$0")/../../scripts/lib.sh"
work=$(mktemp -d)
on_exit rm -rf "$work"
stubs=$work/stubs
mkdir -p "$stubs"

# dpkg-query answers from $work/installed ("package version" lines), apt-cache
# knows the packages in $work/archive, apt-get logs its arguments, id gives
# $STUB_UID and clang++ links only when $STUB_CLANG_RUNTIME is 1.
cat >"$stubs/dpkg-query" <<'EOF'
#!/bin/sh
# dpkg-query -W -f=FORMAT PACKAGE...: FORMAT is '${Version}', '${Status}' or '${Package} ${Status}\n'.
format=$2; shift 2
case $format in
  *Package*)
    printf '%s\n' "$@" | awk 'NR == FNR { have[$1] = 1; next } $1 in have { print $1 " install ok installed" }' \
      "$WORK/installed" - ;;
  *)
    version=$(awk -v p="$1" '$1 == p { print $2 }' "$WORK/installed")
    [ -n "$version" ] || exit 1
    case $format in *Version*) printf '%s' "$version" ;; *) printf 'install ok installed' ;; esac ;;
esac
EOF
cat >"$stubs/apt-cache" <<'EOF'
#!/bin/sh
grep -qx "$2" "$WORK/archive"
EOF
cat >"$stubs/apt-get" <<'EOF'
#!/bin/sh
echo "$*" >>"$WORK/apt-get.log"
EOF
cat >"$stubs/id" <<'EOF'
#!/bin/sh
echo "$STUB_UID"
EOF
cat >"$stubs/clang++" <<'EOF'
#!/bin/sh
[ "$STUB_CLANG_RUNTIME" = 1 ]
EOF
chmod +x "$stubs"/*

# The packages a Debian 12 machine has after a full setup, clang 14's runtime included.
debian12="g++ cmake make pkg-config libsdl1.2-dev libgl-dev zlib1g-dev libebur128-dev libfftw3-dev libcairo2-dev libgl1-mesa-dri libglx-mesa0"
debian12+=" xvfb xauth x11-utils x11-apps xdotool mesa-utils googletest libgtest-dev libbenchmark-dev clang-format"
debian12+=" apitrace python3 pyflakes3 python3-numpy ffmpeg sox binutils file libsdl2-2.0-0 libclang-rt-14-dev"
debian12+=" desktop-file-utils appstream dpkg-dev debhelper lintian zip unzip faketime ccache"

# run_setup INSTALLED ARCHIVE UID CLANG_RUNTIME [OPTION...]: the packages
# installed (the clang package's version after "clang="), those the archive
# holds; sets status, err and asked (what apt-get install was asked for).
run_setup() {
  local package
  : >"$work/installed"
  for package in $1; do
    case $package in
      clang=*) echo "clang ${package#clang=}" ;;
      *) echo "$package 1.0" ;;
    esac >>"$work/installed"
  done
  printf '%s\n' $2 >"$work/archive"
  rm -f "$work/apt-get.log"
  err=$(WORK=$work STUB_UID=$3 STUB_CLANG_RUNTIME=$4 PATH="$stubs:$PATH" "$setup" "${@:5}" 2>&1 >/dev/null)
  status=$?
  asked=$(sed -n 's/^install -y -qq --no-install-recommends //p' "$work/apt-get.log" 2>/dev/null | tr '\n' ' ')
  asked=${asked% }
}

# Debian and Ubuntu: what is installed, what the archive holds, who runs it,
# whether clang's runtime links; then the exit status, what apt-get is asked
# to install and a word the message must hold.
while IFS=';' read -r what installed archive uid runtime want_status want_asked want_said; do
  run_setup "$installed" "$archive" "$uid" "$runtime"
  check "$what: exit $want_status (got $status: $err)" [ "$status" -eq "$want_status" ]
  check "$what: apt-get installs '$want_asked' (got '$asked')" [ "$asked" = "$want_asked" ]
  [ -z "$want_said" ] || check "$what: says '$want_said'" eval '[[ "$err" == *"$want_said"* ]]'
done <<EOF
Debian 12, all there;$debian12 clang=1:14.0-55.7~deb12u1;;1000;1;0;;
sdl12-compat in place of classic SDL;${debian12/libsdl1.2-dev/libsdl1.2-compat-dev} clang=1:19.0-63;;1000;1;0;;
newer clang whose runtime is missing, as a user;$debian12 clang=1:19.0-63;;1000;0;1;;libclang-rt-19-dev
newer clang whose runtime is missing, as root;$debian12 clang=1:19.0-63;libclang-rt-19-dev;0;0;0;libclang-rt-19-dev;libclang-rt-19-dev
older clang that carries its runtime (Ubuntu 22.04);${debian12/libclang-rt-14-dev/} clang=1:14.0-55~exp2;;1000;1;0;;
no SDL, as a user;${debian12/libsdl1.2-dev/} clang=1:14.0-55.7~deb12u1;;1000;1;1;;libsdl1.2-dev or libsdl1.2-compat-dev
no SDL, archive with both;${debian12/libsdl1.2-dev/} clang=1:14.0-55.7~deb12u1;libsdl1.2-dev libsdl1.2-compat-dev;0;1;0;libsdl1.2-dev;installing libsdl1.2-dev
no SDL, archive with sdl12-compat only (Debian 13);${debian12/libsdl1.2-dev/} clang=1:19.0-63;libsdl1.2-compat-dev;0;1;0;libsdl1.2-compat-dev;installing libsdl1.2-compat-dev
a fresh machine;;libsdl1.2-dev libsdl1.2-compat-dev;0;0;0;g++ cmake make pkg-config libsdl1.2-dev libgl-dev zlib1g-dev libebur128-dev libfftw3-dev libcairo2-dev libgl1-mesa-dri libglx-mesa0 xvfb xauth x11-utils x11-apps xdotool mesa-utils googletest libgtest-dev libbenchmark-dev clang clang-format apitrace python3 pyflakes3 python3-numpy ffmpeg sox binutils file libsdl2-2.0-0 desktop-file-utils appstream dpkg-dev debhelper lintian zip unzip faketime ccache;installing g++
EOF

# --build: the build's packages alone, so that the rest can install while the
# build compiles; the rest afterwards, without those.
build_packages="g++ cmake make pkg-config libsdl1.2-dev libgl-dev zlib1g-dev libebur128-dev libfftw3-dev libcairo2-dev"
run_setup "" "libsdl1.2-dev" 0 0 --build
check "--build on a fresh machine: apt-get installs '$build_packages' (got '$asked')" [ "$asked" = "$build_packages" ]
run_setup "$build_packages" "" 0 1
check "then the rest: nothing of the build's again (got '$asked')" [ -n "$asked" -a "${asked/libsdl1.2-dev/}" = "$asked" -a "${asked/g++/}" = "$asked" ]

# No dpkg-query, no apt-get: only what PATH holds. The commands the build
# and tests use are stand-ins; pkg-config knows the modules in $work/modules.
bare=$work/bare
mkdir -p "$bare"
for tool in bash env sh awk grep sed head cat rm mktemp; do
  ln -s "$(type -P "$tool")" "$bare/$tool"
done
cat >"$bare/pkg-config" <<'EOF'
#!/bin/sh
[ "$1" = --exists ] && grep -qx "$2" "$WORK/modules"
EOF
all_commands="c++ cmake make Xvfb xauth xdpyinfo xwd xdotool glxinfo clang-format apitrace python3 pyflakes3 ffmpeg sox strip file desktop-file-validate appstreamcli faketime ccache"
for tool in $all_commands; do printf '#!/bin/sh\n' >"$bare/$tool"; done
printf '#!/bin/sh\nexit 0\n' >"$bare/clang++"
cp "$stubs/id" "$bare/id"
chmod +x "$bare"/*
printf '%s\n' sdl gl zlib libebur128 fftw3f cairo gtest benchmark >"$work/modules"
run_bare() { err=$(WORK=$work STUB_UID=1000 PATH=$bare "$setup" 2>&1 >/dev/null); status=$?; }

run_bare
check "elsewhere, all there: exit 0 and silent (got $status: $err)" [ "$status" -eq 0 -a -z "$err" ]

printf '%s\n' gl libebur128 fftw3f cairo gtest benchmark >"$work/modules"
rm "$bare/xdotool" "$bare/ffmpeg"
printf '#!/bin/sh\nexit 1\n' >"$bare/clang++"
run_bare
echo "$err"
check "elsewhere, some missing: exit 1 (got $status)" [ "$status" -eq 1 ]
# The build's needs under their heading, the display's under theirs, and
# nothing that is there named.
in_group() {  # in_group HEADING LINE: LINE is listed under HEADING
  printf '%s\n' "$err" | awk -v h="  for $1:" -v l="    $2" '/^  for / { in_h = ($0 == h) } in_h && $0 == l { found = 1 } END { exit !found }'
}
check "names the SDL module under the build" in_group "the build" "pkg-config module sdl"
check "names zlib under the build" in_group "the build" "pkg-config module zlib"
check "names xdotool under the display" in_group "the display" "command xdotool"
check "names ffmpeg under the tests" in_group "the tests" "command ffmpeg"
check "names clang's runtime under the tests" eval '[[ "$err" == *"clang'"'"'s sanitizer and libFuzzer runtime"* ]]'
check "names nothing that is there" eval '[[ "$err" != *cmake* && "$err" != *" gl"* ]]'

checks_passed
