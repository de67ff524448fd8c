#!/usr/bin/env bash
# beside.sh 'BACKGROUND' COMMAND...: runs COMMAND, and the shell command
# BACKGROUND beside it at idle priority (SCHED_IDLE: it runs only on what
# COMMAND leaves of the processors); when COMMAND ends, stops BACKGROUND,
# waits until every process of it has gone, and exits with COMMAND's status.
#
# CI builds the next sanitizer tree beside a stage's tests, which wait on
# peers, pages and timers much of the time; the next stage builds what is
# left. BACKGROUND's output goes to BESIDE_LOG (default /dev/null): a failed
# build fails again, and is reported, in the stage that needs it.
set -uo pipefail
background=${1:?usage: beside.sh BACKGROUND COMMAND...}
shift
lock=$(mktemp)
trap 'rm -f "$lock"' EXIT
# Every process of BACKGROUND inherits the locked descriptor (ninja's
# compilers too, though they sit in process groups of their own), so the
# lock is free only when the last of them has exited.
exec 9>"$lock"
flock 9
# Not a process group leader here (no job control), so setsid starts the
# new session in this very process: $! is its group.
setsid chrt --idle 0 bash -c "$background" </dev/null >"${BESIDE_LOG:-/dev/null}" 2>&1 &
group=$!
exec 9>&-
# Stopped from outside (a CI time-out), it takes the background along.
trap 'kill -TERM -- -"$group" 2>/dev/null; exit 143' TERM INT HUP
"$@"
status=$?
# Ninja passes the signal on to its compilers and waits for them.
kill -TERM -- -"$group" 2>/dev/null
flock "$lock" true
exit "$status"
