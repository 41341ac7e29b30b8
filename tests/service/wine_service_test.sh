#!/usr/bin/env bash
# VYXService.exe under Wine's own service control manager, in a private
# prefix of its own (whatever WINEPREFIX the caller has), against vyx_sleeper
# as the sample server's start, stop and kill commands.
#
#   wine_service_test.sh VYXService.exe vyx_sleeper.exe vyx_svc_control.exe
#
# Started from a console it exits with 1063. Registered with `sc create` and
# started, it runs; stopped, it stops; the trace file shows the life, and the
# rewritten properties file holds the learned start time. A second start
# reads that value back, and a stop command that outlasts maxtimeout raises
# maxtimeout by incrementval in the file. A start command whose program does
# not exist is traced and reported in the event log, and learns nothing.
# Wine's output goes to files only.
set -uo pipefail
exe=$1
sleeper=$2
control=$3
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../scripts/lib/wine.sh"
. "$here/wine_service_lib.sh"

# Wine prints the service's event-log entries on its eventlog channel.
export WINEDEBUG="-all,err+eventlog"
svc_session service-e2e

# The service's whole status record as the manager gives it to a client.
status_record() {
  wine 'C:\vyx\vyx_svc_control.exe' query demoService >"$work/status.log" 2>&1 </dev/null
  tr -d '\r' <"$work/status.log"
}
# The service's pre-shutdown time-out in milliseconds.
preshutdown() {
  wine 'C:\vyx\vyx_svc_control.exe' preshutdown demoService >"$work/preshutdown.log" 2>&1 </dev/null
  tr -d '\r' <"$work/preshutdown.log"
}
# rising FILE: the STOP_PENDING records a watched stop showed have check
# points that rise at every change, all with a wait hint, at least three of
# them, and the last record is STOPPED.
rising() {
  awk '$1 == "state" && $2 == 3 { if ($4 <= last || $6 == 0) bad = 1; last = $4; n++ }
       $1 == "state" { final = $2 }
       END { exit !(n >= 3 && !bad && final == 1) }' "$1"
}

app=$(svc_install "$exe" "$sleeper")
cp "$control" "$app/vyx_svc_control.exe"
dat="$app/VYXService.dat"
trace="$app/trace.log"
svc_properties "$dat" "1500" "500" "maxtimeout=4
incrementval=3
starttime=30"

# Started from a console, the dispatcher cannot connect.
rc=$(svc_console_exit_code "$work")
check "started from a console, the exit code is 1063 (got $rc)" [ "$rc" = 1063 ]
check "  and the summary was traced first" has "$(svc_text "$trace" "$work/t0")" "Starting control dispatcher thread for demoService"
rm -f "$trace"

# Saved as UTF-16, the file gives no settings: the program leaves it byte for
# byte and names it in the event log (Wine's eventlog channel shows the entry).
cp "$dat" "$work/dat.text"
{ printf '\xff\xfe'; iconv -f ASCII -t UTF-16LE "$work/dat.text"; } >"$dat"
cp "$dat" "$work/dat.utf16"
WINEDEBUG=err+eventlog wine 'C:\vyx\VYXService.exe' >"$work/utf16.log" 2>&1 </dev/null
check "a UTF-16 properties file is left byte for byte" cmp -s "$dat" "$work/dat.utf16"
check "  and the event log names it" has "$work/utf16.log" "VYXService.dat is not 8-bit text; reading failed w/err 0x0000000d"
check "  and nothing was traced" [ ! -e "$trace" ]
cp "$work/dat.text" "$dat"

check "sc create registers demoService" svc_sc "$work" create demoService binPath= 'C:\vyx\VYXService.exe'

# First life: start, see it running, let the start command end, stop.
check "sc start" svc_sc "$work" start demoService
check "the service reports RUNNING" svc_wait_state "$work" demoService 4 120
check "the start command ran and ended" svc_wait_text "$trace" "Server demo started after" 120
# The running service accepts stop, shutdown and pre-shutdown (0x105), as Wine's manager holds it.
check "running, accepting stop, shutdown and pre-shutdown" [ "$(status_record)" = "state 4 accepted 261 exit 0 specific 0 checkpoint 0 hint 3000" ]
# Wine gives a new service 180 s; maxtimeout 4 needs 34 s: the service never lowers it.
check "the pre-shutdown time-out is left at Wine's 180 s" [ "$(preshutdown)" = 180000 ]
check "sc stop" svc_sc "$work" stop demoService
check "the service reports STOPPED" svc_wait_state "$work" demoService 1 120
check "stopped as the stop thread reports it" [ "$(status_record)" = "state 1 accepted 261 exit 0 specific 0 checkpoint 0 hint 0" ]

t1=$(svc_text "$trace" "$work/t1")
check "the trace begins with the start-up rewrite" [ "$(sed -n 2p "$t1")" = "Entering vyxService::writeProperties" ]
check "the summary names the service" has "$t1" "SERVICE_NAME  : demoService"
check "the summary shows the start time read" has "$t1" "Start time    : 30"
for line in "Entering vyxService::ServiceMain" "Entering vyxService::startVYX" \
  "Entering vyxService::ServiceCtrlHandler" "Entering vyxService::StopThread" "Shutting down demo" \
  "Server demo shutdown after" "Entering vyxService::killProcess" "Exiting vyxService::main"; do
  check "the trace holds: $line" has "$t1" "$line"
done
check "the properties file was rewritten twice" [ "$(count "$t1" "Entering vyxService::writeProperties")" = 2 ]
d1=$(svc_text "$dat" "$work/d1")
check "the learned start time (1.5 s start from 30) is in the file" has "$d1" "starttime=16"
check "maxtimeout unchanged after a quick stop" has "$d1" "maxtimeout=4"
check "the file's lines end in CR LF" grep -q $'^servername=demo\r$' "$dat"

# Second life: the learned value comes back; a stop command of 6 s outlasts
# maxtimeout 4, which then grows by 3.
svc_set_line "$dat" stopcmd 'C:\vyx\vyx_sleeper.exe 6000 0'
rm -f "$trace"
check "sc start again" svc_sc "$work" start demoService
check "RUNNING again" svc_wait_state "$work" demoService 4 120
check "the second start command ended" svc_wait_text "$trace" "Server demo started after" 120
check "sc stop again" svc_sc "$work" stop demoService
# Wine's manager sends nothing while the stop is under way (1061), nor once
# the service has stopped (1062); the handler sees the one stop only.
for control in 1 4; do
  wine 'C:\vyx\vyx_svc_control.exe' control demoService $control >"$work/control.log" 2>&1 </dev/null
  got=$(tr -d '\r' <"$work/control.log")
  check "control $control while stopping is refused (got $got)" [ "$got" = "refused 1061" -o "$got" = "refused 1062" ]
done
check "STOPPED again" svc_wait_state "$work" demoService 1 120
t2=$(svc_text "$trace" "$work/t2")
check "  and the handler took the one stop only" [ "$(count "$t2" "Entering vyxService::ServiceCtrlHandler")" = 1 ]
check "the second run read the learned start time" has "$t2" "Start time    : 16"
check "the stop command was given up at maxtimeout" has "$t2" "Increasing maxtimeout value from 4 to 7"
d2=$(svc_text "$dat" "$work/d2")
check "maxtimeout raised by incrementval in the file" has "$d2" "maxtimeout=7"
check "the start time learned again (from 16)" has "$d2" "starttime=9"

# Third life: the start command's program does not exist. The service runs
# and stops as ever; the failure is traced and in the event log, and no start
# time is learned from it.
svc_set_line "$dat" startcmd 'C:\vyx\no-such-server.exe run'
svc_set_line "$dat" stopcmd 'C:\vyx\vyx_sleeper.exe 200 0'
rm -f "$trace"
check "sc start with a start program that does not exist" svc_sc "$work" start demoService
check "RUNNING all the same" svc_wait_state "$work" demoService 4 120
check "the failed launch is traced with its error code" \
  svc_wait_text "$trace" 'CreateProcess failed w/err 0x00000002: C:\vyx\no-such-server.exe run' 120
check "sc stop after the failed start" svc_sc "$work" stop demoService
check "STOPPED after the failed start" svc_wait_state "$work" demoService 1 120
t3=$(svc_text "$trace" "$work/t3")
check "no start time learned from it" lacks "$t3" "started after"
check "the stop command ran as ever" has "$t3" "Server demo shutdown after"
check "the file keeps the start time" has "$(svc_text "$dat" "$work/d3")" "starttime=9"
check "the event log has an error entry naming the key" has "$(svc_events)" 'L"CreateProcess startcmd failed w/err 0x00000002"'
check "  under the service's name" has "$(svc_events)" 'L"demoService"'

# Fourth life: a stop command of 12 s, watched from one client polling every
# 20 ms: STOP_PENDING with a rising check point and a wait hint throughout.
# maxtimeout 200 needs 230 s at shutdown, more than Wine's 180 s: the service
# raises it at its start.
svc_set_line "$dat" startcmd 'C:\vyx\vyx_sleeper.exe 200 0'
svc_set_line "$dat" stopcmd 'C:\vyx\vyx_sleeper.exe 12000 0'
svc_set_line "$dat" maxtimeout 200
rm -f "$trace"
check "sc start for the slow stop" svc_sc "$work" start demoService
check "RUNNING for the slow stop" svc_wait_state "$work" demoService 4 120
check "the fourth start command ended" svc_wait_text "$trace" "Server demo started after" 120
check "the service raised the pre-shutdown time-out to 230 s" [ "$(preshutdown)" = 230000 ]
check "  and traced it" has "$(svc_text "$trace" "$work/t4")" "Pre-shutdown time-out raised from 180000 to 230000 ms"
wine 'C:\vyx\vyx_svc_control.exe' watchstop demoService >"$work/watch.log" 2>&1 </dev/null
tr -d '\r' <"$work/watch.log" >"$work/watch.txt"
check "the slow stop showed rising check points with wait hints ($(grep -c 'state 3' "$work/watch.txt") records)" rising "$work/watch.txt"
check "the stop ran its 12 s to the end" has "$(svc_text "$trace" "$work/t5")" "Server demo shutdown after"

# Fifth life: a start command that ends with exit code 64 is a failure,
# traced and in the event log with its code, and learns nothing; the
# service runs and stops as ever.
svc_set_line "$dat" startcmd 'C:\vyx\vyx_sleeper.exe 0 64'
svc_set_line "$dat" stopcmd 'C:\vyx\vyx_sleeper.exe 0 0'
rm -f "$trace"
check "sc start with a start command that fails" svc_sc "$work" start demoService
check "RUNNING all the same after exit code 64" svc_wait_state "$work" demoService 4 120
check "the failure is traced with its code" svc_wait_text "$trace" "startcmd ended with exit code 64" 120
check "sc stop after the failed start command" svc_sc "$work" stop demoService
check "STOPPED after the failed start command" svc_wait_state "$work" demoService 1 120
check "no start time learned from the failed start" lacks "$(svc_text "$trace" "$work/t6")" "started after"
check "the event log has the failure with its code" has "$(svc_events)" 'L"startcmd ended with exit code 64"'

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
