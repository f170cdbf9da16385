# shellcheck shell=bash
# Wine for the Windows tests, sourced after scripts/lib.sh:
#
#     . "$(dirname "$0")/wine.sh" WINDOWS_BUILD_FOLDER
#
# The programs run in a Wine prefix of their own, kept in the Windows build
# folder (its first start takes half a minute), with no debugging chatter and
# without the Mono and Gecko installers Wine would offer for .NET and HTML.
# The prefix's Wine processes are ended when the test script exits.
windows=$(realpath -m -- "$1")
export WINEPREFIX=$windows/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$windows/orvanta.exe" ]; then
  echo "FAIL: no $windows/orvanta.exe: scripts/windows builds it"
  exit 1
fi
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot --init >/dev/null 2>&1
  wineserver --wait
fi
on_exit wineserver --kill
# A Unix path as the Windows programs name it (Wine's drive Z: is /).
windows_path() { echo "Z:$(realpath -m -- "$1")"; }
