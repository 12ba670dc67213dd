#!/usr/bin/env bash
# scripts/with-wm on the test display after a window manager ended there:
# openbox leaves _NET_SUPPORTING_WM_CHECK on the root window, naming its
# check window, which went with it. with-wm still starts a manager, the
# command runs with it, and the manager is gone again once the command ends.
set -uo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

check_window() {
    xprop -display "$DISPLAY" -root _NET_SUPPORTING_WM_CHECK 2>/dev/null |
        sed -n 's/.*window id # \(0x[0-9a-fA-F]*\).*/\1/p'
}

# The manager's name on the window that the root's property names; empty
# when there is no such window.
manager_name() {
    local id
    id=$(check_window)
    [[ -n $id ]] || return 0
    xprop -display "$DISPLAY" -id "$id" _NET_WM_NAME 2>/dev/null | sed -n 's/.*= "\(.*\)"/\1/p'
}

[[ -n ${DISPLAY:-} ]] || fail "no DISPLAY"
command -v openbox >/dev/null || fail "openbox not found; run scripts/setup"
[[ -z $(manager_name) ]] || fail "a window manager already runs on $DISPLAY"

# A manager that ran and ended.
openbox --sm-disable >/dev/null 2>&1 &
pid=$!
for _ in $(seq 200); do
    [[ -n $(manager_name) ]] && break
    sleep 0.05
done
[[ -n $(manager_name) ]] || fail "openbox did not start"
kill "$pid"
wait "$pid" 2>/dev/null
[[ -n $(check_window) ]] || fail "the ended manager left no property: the case this test is for did not arise"
[[ -z $(manager_name) ]] || fail "the ended manager's window is still there"

# The command sees a manager that runs.
seen=$("$repo/scripts/with-wm" bash -c "$(declare -f check_window manager_name); manager_name") ||
    fail "with-wm failed"
[[ $seen == Openbox ]] || fail "the command ran without a window manager (saw '$seen')"

# And the manager that with-wm started ended with the command.
for _ in $(seq 40); do
    [[ -z $(manager_name) ]] && break
    sleep 0.05
done
[[ -z $(manager_name) ]] || fail "the manager that with-wm started still runs"
echo "ok: with-wm started a manager on a display that an ended one left its property on"
