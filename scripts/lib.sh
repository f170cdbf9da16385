# shellcheck shell=bash
# Shell helpers for the scripts and the script tests: clean-up on exit, a
# private X display, and pass/fail checks. Sourced, never run:
#
#     . "$root/scripts/lib.sh"
#
# Sourcing it takes over the EXIT, INT, TERM and HUP traps: register clean-up
# with on_exit instead of setting a trap, so that one never replaces another.

# Clean-up: the commands on_exit registered, run last first when the script
# exits for any reason. A signal ends the script with 128 + its number, as a
# shell reports a process the signal ended, after the clean-up has run.
orvanta_cleanups=()
on_exit() {  # on_exit COMMAND [ARGUMENTS...]
  orvanta_cleanups+=("$(printf '%q ' "$@")")
}
orvanta_run_cleanups() {
  local i
  for ((i = ${#orvanta_cleanups[@]} - 1; i >= 0; i--)); do
    eval "${orvanta_cleanups[i]}" || true
  done
  orvanta_cleanups=()
}
trap orvanta_run_cleanups EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# start_private_display: starts an Xvfb of its own, exports DISPLAY naming it
# and stops it on exit. Fails with a message when the server does not start.
#
# -noreset: SDL 1.2 connects to the server, drops the connection and connects
# again; a server that resets whenever its last client leaves turns the second
# connection away while it resets (3 to 4 of 20 demo starts here).
# setsid: the server gets a session of its own, so that a Ctrl-C or a hang-up
# sent to the caller's process group does not end it under the programs still
# drawing on it; the script stops it afterwards. (In a script, without job
# control, setsid executes Xvfb in the background process itself, so $! is the
# server.) -displayfd picks a free display number and writes it.
start_private_display() {
  local fdfile pid number
  fdfile=$(mktemp)
  setsid Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$fdfile" 2>/dev/null &
  pid=$!
  on_exit stop_private_display "$pid"
  for _ in $(seq 100); do
    [ -s "$fdfile" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  number=$(head -n1 "$fdfile")
  rm -f "$fdfile"
  if [ -z "$number" ]; then
    echo "$(basename "$0"): the virtual display (Xvfb) did not start" >&2
    return 1
  fi
  export DISPLAY=:$number
}
# Waited for, so that the server is gone (and its display number free) when
# the script ends.
stop_private_display() {  # stop_private_display PID
  kill "$1" 2>/dev/null && wait "$1" 2>/dev/null
}

# check DESCRIPTION COMMAND...: runs COMMAND and prints "ok: DESCRIPTION" or
# "FAIL: DESCRIPTION"; a test script ends with checks_passed.
failures=0
check() {
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; failures=$((failures + 1)); fi
}
checks_passed() { [ "$failures" -eq 0 ]; }
