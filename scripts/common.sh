# Sourced first by every script that a user runs, which finds it from its own path without running
# a program, so that no signal comes before the handler below is in place. It sets $root, the
# project's folder.
#
# SIGINT and SIGTERM end the script by that signal once the program it runs in the foreground has
# ended, however that program ended, so that whoever ran the script sees it killed by the signal
# (status 130 or 143 in a shell). Bash on its own goes on after a SIGINT whenever the program in the
# foreground ends normally, since it takes the signal for one that the program handled: a Ctrl-C
# that came as a short-lived program ended was lost. Subshells and background jobs do not inherit
# the handler.

stop_by_signal() {
    trap - "$1"
    kill -s "$1" "$BASHPID"
}
trap 'stop_by_signal INT' INT
trap 'stop_by_signal TERM' TERM

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
