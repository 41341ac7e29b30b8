#!/usr/bin/env bash
# vyxctl.exe under Wine against Wine's own service control manager and
# registry, in a private prefix of its own, with VYXService.exe and
# vyx_sleeper (the sample server's commands) in a folder whose path holds
# blanks.
#
#   wine_vyxctl_test.sh vyxctl.exe VYXService.exe vyx_sleeper.exe
#
# install registers the quoted binary path and the event-log source (read
# back with `reg query`: Wine's sc has no qc), a second install finds the
# service there; `sc start` starts it, status shows it running with the end
# of its trace; remove stops and deletes it; the check's exit codes for a few
# broken files. Wine's output goes to files only.
set -uo pipefail
ctl=$1
exe=$2
sleeper=$3
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../scripts/lib/wine.sh"
. "$here/../service/wine_service_lib.sh"

svc_session vyxctl-e2e

win='C:\Program Files\vyx app'
app="$WINEPREFIX/drive_c/Program Files/vyx app"
mkdir -p "$app"
cp "$ctl" "$app/vyxctl.exe"
cp "$exe" "$app/VYXService.exe"
cp "$sleeper" "$app/vyx_sleeper.exe"
dat="$app/VYXService.dat"
{
  printf 'servername=demo\r\n'
  printf 'startcmd="%s\\vyx_sleeper.exe" 1500 0\r\n' "$win"
  printf 'stopcmd="%s\\vyx_sleeper.exe" 500 0\r\n' "$win"
  printf 'killcmd="%s\\vyx_sleeper.exe" 0 0\r\n' "$win"
  printf 'maxtimeout=20\r\nstarttime=30\r\n'
  printf 'debuglog="%s\\trace.log"\r\n' "$win"
} >"$dat"

# ctl NAME ARGS...: runs vyxctl.exe; output in $work/NAME.log (CRs dropped), exit code in $rc.
ctl() {
  local name=$1
  shift
  wine "$win\\vyxctl.exe" "$@" >"$work/$name.raw" 2>&1 </dev/null
  rc=$?
  tr -d '\r' <"$work/$name.raw" >"$work/$name.log"
}
# reg_query NAME KEY: the key's values as `reg query` lists them, in $work/NAME.log; exit code in $rc.
reg_query() {
  wine reg query "$2" >"$work/$1.raw" 2>&1 </dev/null
  rc=$?
  tr -d '\r' <"$work/$1.raw" >"$work/$1.log"
}
services='HKLM\System\CurrentControlSet\Services'

ctl help --help
check "--help exits with 0 (got $rc)" [ "$rc" = 0 ]
check "  and lists the exit codes" has "$work/help.log" "64  the command line is wrong"

ctl install install "$win" --start demand --description "the demo server"
check "install exits with 0 (got $rc)" [ "$rc" = 0 ]
reg_query image "$services\\demoService"
check "the registration is there" [ "$rc" = 0 ]
check "  ImagePath comes back quoted" grep -qF "\"$win\\VYXService.exe\"" "$work/image.log"
check "  with the display name" grep -qF "demo server" "$work/image.log"
check "  and the description" grep -qF "the demo server" "$work/image.log"
check "  started on demand (3)" grep -qE 'Start +REG_DWORD +0x3' "$work/image.log"
reg_query source "$services\\EventLog\\Application\\demoService"
check "the event-log source is there" [ "$rc" = 0 ]
check "  EventMessageFile names VYXService.exe" grep -qF "$win\\VYXService.exe" "$work/source.log"
check "  TypesSupported is 7" grep -qE 'TypesSupported +REG_DWORD +0x7' "$work/source.log"

ctl again install "$win"
check "a second install finds the service there: 3 (got $rc)" [ "$rc" = 3 ]
ctl check-installed check "$win"
check "check of the installed folder: 0 (got $rc)" [ "$rc" = 0 ]

# With an account, the password is typed at the console, with the echo off.
python3 "$here/pty_type.py" "$work/typed.log" "Password" "Hidden42" \
  wine "$win\\vyxctl.exe" install "$win" --servername other --start demand --account '.\svcuser' 2>"$work/account.err"
rc=$?
check "install --account on a console: 0 (got $rc)" [ "$rc" = 0 ]
check "  asked for the password" has "$work/typed.log" "svcuser:"
check "  and nothing typed showed" [ "$(count "$work/typed.log" "Hidden42")" = 0 ]
reg_query account "$services\\otherService"
check "  the service runs as that account" grep -qE 'ObjectName +REG_SZ +\.\\svcuser' "$work/account.log"
ctl remove-other remove "$win"
check "  and is removed again (got $rc)" [ "$rc" = 0 ]
sed -i 's/^servername=other/servername=demo/' "$dat"
# A delayed start: Windows sets it after the creation; a manager that refuses
# it (Wine's does) leaves neither the service nor its source behind.
ctl delayed install "$win" --servername late --start delayed
delayed=$rc
reg_query late "$services\\lateService"
registered=$rc
reg_query late-source "$services\\EventLog\\Application\\lateService"
if [ "$delayed" = 0 ]; then
  check "--start delayed: a delayed auto start" grep -qE 'DelayedAutostart +REG_DWORD +0x1' "$work/late.log"
  ctl remove-late remove "$win"
else
  check "--start delayed refused: 4 (got $delayed), nothing left" test "$delayed" = 4 -a "$registered" != 0 -a "$rc" != 0
fi
sed -i 's/^servername=late/servername=demo/' "$dat"
ctl account-pipe install "$win" --account '.\svcuser'
check "install --account without a console: 64 (got $rc)" [ "$rc" = 64 ]

ctl stopped status "$win"
check "status of the stopped service: 7 (got $rc)" [ "$rc" = 7 ]
check "  shows STOPPED" has "$work/stopped.log" "State         : STOPPED"

check "sc start" svc_sc "$work" start demoService
check "the service reports RUNNING" svc_wait_state "$work" demoService 4 120
check "the start command ran and ended" svc_wait_text "$app/trace.log" "Server demo started after" 120
# Without a folder, vyxctl takes its own, from whatever folder it is started in.
ctl running status
check "status of the running service, from its own folder: 0 (got $rc)" [ "$rc" = 0 ]
check "  shows RUNNING with a process id" grep -qE '^State +: RUNNING, process id [1-9][0-9]*$' "$work/running.log"
check "  the learned timings" has "$work/running.log" "Max timeout   : 20 (learned)"
check "  and the end of the trace" has "$work/running.log" "  Server demo started after"

ctl remove remove "$win"
check "remove exits with 0 (got $rc)" [ "$rc" = 0 ]
check "  showing the stop as it went" grep -qx '  STOPPED' "$work/remove.log"
check "  after the stop command ran" has "$(svc_text "$app/trace.log" "$work/t1")" "Server demo shutdown after"
reg_query gone "$services\\demoService"
check "the registration is gone" [ "$rc" != 0 ]
reg_query gone-source "$services\\EventLog\\Application\\demoService"
check "the event-log source is gone" [ "$rc" != 0 ]
check "VYXService.dat is still there" [ -s "$dat" ]
ctl status-gone status "$win"
check "status of a service that is not there: 5 (got $rc)" [ "$rc" = 5 ]
ctl remove-gone remove "$win"
check "remove of a service that is not there: 5 (got $rc)" [ "$rc" = 5 ]

# The manual way the README gives: the path in quotes of its own inside the value.
check "sc create by hand, the path quoted inside" svc_sc "$work" create manualService binPath= "\"$win\\VYXService.exe\""
reg_query manual "$services\\manualService"
check "  ImagePath comes back quoted" grep -qF "\"$win\\VYXService.exe\"" "$work/manual.log"
check "sc delete" svc_sc "$work" delete manualService

# The check of broken files: the exit code, and the line the problem is on.
printf 'servername=demo\r\nstratcmd=x\r\n' >"$dat"
ctl typo check "$win"
check "a misspelt key: at least a warning (got $rc)" [ "$rc" -ge 1 ]
check "  named with its line and the key meant" has "$work/typo.log" "line 2: stratcmd: unknown key; did you mean startcmd?"
printf 'servername=demo\r\nstartcmd=C:\\nowhere\\server.exe\r\n' >"$dat"
ctl missing-program check "$win"
check "a start command whose program is not there: 2 (got $rc)" [ "$rc" = 2 ]
rm -f "$dat"
ctl no-file check "$win"
check "no VYXService.dat: 2 (got $rc)" [ "$rc" = 2 ]
ctl no-file-install install "$win"
check "install refuses on check errors: 2 (got $rc)" [ "$rc" = 2 ]
reg_query not-installed "$services\\vyxService"
check "  and registers nothing" [ "$rc" != 0 ]

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
