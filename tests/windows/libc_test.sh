#!/usr/bin/env bash
# What the sound needs of the C library, under Wine against the native C
# library's: the unseeded rand() sequence the Windows demo links (GNU's, from
# the synthesizer), and Windows' own fmaf(), which the mixer calls on
# processors without a fused multiply-add instruction (the Windows tests'
# machine may have one, and then the whole song does not go through it).
#
#     libc_test.sh WINDOWS_BUILD_FOLDER NATIVE_LIBC_CHECK
set -u
native=$2
. "$(dirname "$0")/../../scripts/lib.sh"
. "$(dirname "$0")/wine.sh" "$1"
want=$("$native")
# Windows' C library writes its line ends as CR LF.
got=$(wine "$windows/cmake/libc_check.exe" | tr -d '\r')
check "libc_check.exe prints what it prints natively: $(diff <(echo "$want") <(echo "$got") | head -n 6 | tr '\n' ' ')" \
  [ "$got" = "$want" ]
echo "$got" | tail -n 1
checks_passed
