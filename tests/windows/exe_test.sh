#!/usr/bin/env bash
# What the Windows build is, read from its files rather than run: orvanta.exe
# is a program with a window and no console (PE subsystem "Windows GUI"), it
# and SDL.dll load nothing but Windows' own libraries (and the demo SDL.dll),
# and the program carries the menu icon's frame as the icon Explorer and its
# window show.
#
#     exe_test.sh WINDOWS_BUILD_FOLDER ICON_PNG
set -u
windows=$1 icon=$2
. "$(dirname "$0")/../../scripts/lib.sh"
work=$(mktemp -d)
on_exit rm -rf "$work"
objdump=x86_64-w64-mingw32-objdump

# The libraries of every Windows installation that the two may load.
windows_own="advapi32.dll gdi32.dll kernel32.dll msvcrt.dll opengl32.dll user32.dll winmm.dll"
imports() { "$objdump" -p "$1" | sed -n 's/^\tDLL Name: //p' | tr 'A-Z' 'a-z' | sort -u | paste -sd ' '; }
only_from() {  # only_from "ALLOWED..." "IMPORTED...": every import allowed
  local dll
  for dll in $2; do [[ " $1 " == *" $dll "* ]] || return 1; done
  [ -n "$2" ]
}

"$objdump" -p "$windows/orvanta.exe" >"$work/exe.txt"
check "orvanta.exe is a 64-bit PE program" grep -q 'file format pei-x86-64' "$work/exe.txt"
subsystem=$(sed -n 's/^Subsystem[[:space:]]*[0-9a-f]*[[:space:]]*//p' "$work/exe.txt")
check "orvanta.exe is a Windows GUI program, no console (subsystem: $subsystem)" [ "$subsystem" = "(Windows GUI)" ]
check "orvanta.exe carries no time stamp" grep -q '^Time/Date[[:space:]]*Thu Jan  1 00:00:00 1970' "$work/exe.txt"
exe_imports=$(imports "$windows/orvanta.exe")
check "orvanta.exe loads only Windows' libraries and SDL.dll: $exe_imports" only_from "$windows_own sdl.dll" "$exe_imports"
check "orvanta.exe loads SDL.dll and OpenGL" only_from "$exe_imports" "sdl.dll opengl32.dll"
sdl_imports=$(imports "$windows/SDL.dll")
check "SDL.dll loads only Windows' libraries: $sdl_imports" only_from "$windows_own" "$sdl_imports"

# The icon named SDL_app is the one SDL's window class and Explorer show.
wrestool --extract --type=14 --name=SDL_APP "$windows/orvanta.exe" >"$work/icon.ico" 2>/dev/null
check "orvanta.exe has the icon SDL_app (SDL_APP: resource names are upper case)" [ -s "$work/icon.ico" ]
sizes=$(icotool --list "$work/icon.ico" 2>/dev/null | sed -n 's/.*--width=\([0-9]*\).*/\1/p' | sort -n | paste -sd ' ')
check "the icon comes in 16, 32, 48 and 128 pixels (got: $sizes)" [ "$sizes" = "16 32 48 128" ]
# (icotool's frame filters pass over PNG frames: all of them, by name.)
mkdir "$work/frames"
icotool --extract --output="$work/frames" "$work/icon.ico" 2>/dev/null
big=$(find "$work/frames" -name '*_128x128x*.png' | head -n 1)
pixels() { ffmpeg -loglevel error -i "$1" -f rawvideo -pix_fmt rgb24 -; }
check "its 128-pixel frame is the menu icon, pixel for pixel" cmp -s <(pixels "${big:-/dev/null}") <(pixels "$icon")

checks_passed
