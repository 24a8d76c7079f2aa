# Sourced by the scripts that install or fetch with the package manager: its
# output goes to a log file, which is shown only when a command fails.
#   source scripts/run-logged.sh
#   log="$(new_log NAME)"       # an empty log file, /tmp/orvolog-NAME.XXXXXX.log
#   run_logged "$log" COMMAND ...

new_log() {
  mktemp --tmpdir "orvolog-$1.XXXXXX.log"
}

# Runs COMMAND with its output appended to LOG; when it fails, prints the log
# and where it is to stderr and gives the command's status.
run_logged() {
  local log="$1"
  shift
  local status=0
  "$@" >>"$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    cat "$log" >&2
    echo "$(basename "$0"): $* failed (status $status); its output is above and in $log" >&2
  fi
  return "$status"
}
