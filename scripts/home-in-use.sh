#!/usr/bin/env bash
# Tells whether an app home is in use, by the lock the app holds on it
# (HOME/portal.lock, a QLockFile), without changing anything in the home.
#   bash scripts/home-in-use.sh HOME
# Exit status 0 and one line saying by whom when the home is in use; 1 when it
# is free (no lock, or a stale one the app takes over at its start).
# The same judgement as the app's: a lock of this machine counts while its
# holder runs (the running app keeps the file flock()ed, which outlives no
# process); a lock made on another machine cannot be judged from here and
# counts as held.
set -uo pipefail
home="${1:?usage: home-in-use.sh HOME}"
lock="$home/portal.lock"
[ -f "$lock" ] || exit 1

# The lines QLockFile writes: pid, program, host name, machine id, boot id.
pid=$(sed -n 1p "$lock" 2>/dev/null | tr -cd '0-9')
host=$(sed -n 3p "$lock" 2>/dev/null | tr -cd '[:print:]')
machine=$(sed -n 4p "$lock" 2>/dev/null | tr -cd '[:print:]')
ours=$(cat /etc/machine-id 2>/dev/null || cat /var/lib/dbus/machine-id 2>/dev/null || true)

other_machine=0
if [ -n "$machine" ] && [ -n "$ours" ]; then
  [ "$machine" != "$ours" ] && other_machine=1
elif [ -n "$host" ] && [ "$host" != "$(hostname)" ]; then
  other_machine=1
fi
if [ "$other_machine" -eq 1 ]; then
  echo "the app home $home is in use by process ${pid:-?} on another machine ($host), by its lock file $lock"
  exit 0
fi

# Opened for reading, never made: an empty lock file would shut the app out.
exec {fd}<"$lock" || exit 1
if ! flock --nonblock --shared "$fd" 2>/dev/null; then
  echo "another instance (process ${pid:-?}) is running on the app home $home (its lock file $lock)"
  exit 0
fi
exit 1
