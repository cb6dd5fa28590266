# Sourced first by every script that a user runs, which finds it from its own path without running
# a program, so that no signal comes before the handler below is in place. It sets $root, the
# project's folder, and gives the scripts their one way of answering -h, --help and arguments they
# refuse, with the usage that each prints with its function `usage`.
#
# SIGINT ends the script by that signal once the program it runs in the foreground has ended,
# however that program ended, so that whoever ran the script sees it killed by the signal (status
# 130 in a shell). Bash on its own goes on after a SIGINT whenever the program in the foreground
# ends normally, since it takes the signal for one that the program handled: a Ctrl-C that came as a
# short-lived program ended was lost. SIGTERM needs no handler: it ends bash at once (status 143),
# whatever runs in the foreground. Subshells and background jobs do not inherit the handler.

stop_by_sigint() {
    trap - INT
    kill -s INT "$BASHPID"
}
trap stop_by_sigint INT

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# The script's name, as its messages give it.
script_name=scripts/${BASH_SOURCE[1]##*/}

# Refuses the arguments, before anything is installed or built: says why, then prints the usage, on
# standard error, and exits with status 64.
refuse() {
    echo "$script_name: $1" >&2
    usage >&2
    exit 64
}

# Answers an option that the script does not take itself: -h and --help with the usage on standard
# output and status 0, any other with a refusal.
answer_option() {
    case $1 in
        -h | --help)
            usage
            exit 0
            ;;
        *) refuse "unknown option $1" ;;
    esac
}

# Reads the arguments of a script that takes none: answers an option, refuses any other word.
take_no_arguments() {
    if [ $# -gt 0 ]; then
        case $1 in -?*) answer_option "$1" ;; esac
        refuse "it takes no arguments, not \"$1\""
    fi
}
