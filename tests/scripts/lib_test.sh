#!/usr/bin/env bash
# scripts/lib.sh as the scripts use it. A signal to a script's whole process
# group (Ctrl-C, a closed terminal, kill) ends it with 128 + the signal after
# every clean-up it registered has run, and its private display outlives the
# signal until that clean-up is done, as scripts/run needs for its capture.
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/scripts/lib.sh"
work=$(mktemp -d)
on_exit rm -rf "$work"

# A script like scripts/run: a private display, clean-ups, and a foreground
# child that, like orvanta-capture, handles the signal and exits on its own.
# Its clean-ups run last first: the display is probed before it is stopped.
cat >"$work/script" <<EOF
#!/usr/bin/env bash
set -euo pipefail
. "$root/scripts/lib.sh"
start_private_display
on_exit touch "\$1/first-clean-up"
on_exit sh -c 'xdpyinfo >/dev/null 2>&1 && touch "\$1/display-alive"' sh "\$1"
echo "\$DISPLAY" >"\$1/display"
sh -c 'trap "exit 3" INT TERM HUP; touch "\$1/ready"; while :; do sleep 0.1; done' sh "\$1"
EOF
chmod +x "$work/script"

display_gone() { ! DISPLAY=$(cat "$1/display") xdpyinfo >/dev/null 2>&1; }
for case in "INT 130" "TERM 143" "HUP 129"; do
  read -r signal status <<<"$case"
  dir=$work/$signal
  mkdir "$dir"
  # With job control the script gets a process group of its own, and SIGINT
  # is not ignored in it as in a background job of a script.
  set -m
  "$work/script" "$dir" 2>"$dir/stderr" &
  pid=$!
  set +m
  for _ in $(seq 100); do [ -e "$dir/ready" ] && break; sleep 0.1; done
  kill -"$signal" -- -"$pid"
  wait "$pid" 2>/dev/null
  rc=$?
  check "SIG$signal to the group: exit $status (got $rc)" [ "$rc" -eq "$status" ]
  check "SIG$signal: every clean-up ran" [ -e "$dir/first-clean-up" ]
  check "SIG$signal: the private display lived until the clean-up" [ -e "$dir/display-alive" ]
  check "SIG$signal: then the private display was stopped" display_gone "$dir"
done

checks_passed
