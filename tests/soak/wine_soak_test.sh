#!/usr/bin/env bash
# Soak: VYXService.exe started and stopped CYCLES times (20 unless given)
# under Wine's own service control manager, in a private prefix, against a
# sample server whose start and stop commands are vyx_soak_probe.
#
#   wine_soak_test.sh VYXService.exe vyx_sleeper.exe vyx_soak_probe.exe [CYCLES]
#
# Every run is a new service process that reads back what the one before
# learned, so each cycle checks the learned values against the arithmetic
# from the last cycle's file and this cycle's measured seconds (the trace's
# "StartVYX seconds = N" and "stopVYX seconds = N"), and the properties
# file byte for byte.
#
# Leaks: vyx_soak_probe reads the service process's open handles (all of
# them, those on its own two files, those on processes and threads and whose
# they are) and its threads three times a run, each at a point the service
# cannot pass before the reading is done, so the readings do not depend on
# how fast a process starts: at rest after the start command (the service
# waits for a stop control that the test sends only later), after the
# interrogate controls, and at the stop command, where the probe, attached
# as the service's debugger, holds the stop thread on its first call on the
# command it launched. So in every cycle the controls (with a trace line
# each) must leave every count as it was; at the stop command there must be
# exactly two threads more (the stop thread and the thread of its progress
# reports, which it starts first), the stop command's process and thread
# handle and nothing else of it, the same handles as at rest plus those two,
# the event that ends the progress reports and one of Wine's, give or take
# one event (see below), none of
# the start command's handles and no handle on the properties or the trace
# file; and every cycle's reading at rest must equal the first cycle's. A handle lost per
# control or per trace line shows as growth, a kept command handle by whose
# it is, a lingering thread in the thread count.
#
# Wine's own failure to start a process: Wine's CreateProcess gives
# ERROR_INTERNAL_ERROR (0x54f, 1359) when the new process ended in Wine's
# start-up, before the program ran a line of its own (seen once under a heavy
# load); Windows documents no such failure for a program that is there. A
# start or stop command that the service could not launch with that error,
# and that never wrote its first line, is Wine's: the cycle is said to be so,
# the service must do what it does for any command it could not launch (the
# error and the command line in its trace, nothing learned, a stop as ever),
# and that command's readings are not taken. Any other launch failure, or a
# command that ran, is no excuse; nor are more such failures than one in ten
# cycles, which a fault of the service's own would give.
#
# When a cycle fails, the test prints what each probe saw and when, the
# test's own steps and when, and the service's trace. Every wait for Wine,
# the service or a probe has a limit only a hung one reaches (two minutes).
set -uo pipefail
exe=$1
sleeper=$2
probe=$3
cycles=${4:-20}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../scripts/lib/wine.sh"
. "$here/../service/wine_service_lib.sh"

# A passing check prints nothing here (twenty cycles of them), unless VERBOSE is set.
[ -n "${VERBOSE:-}" ] || SVC_QUIET=1
svc_session soak

lacks() { ! grep -qF -- "$2" "$1"; }
holds() { eval "$1"; } # a condition of several tests, given as one string

app=$(svc_install "$exe" "$sleeper")
cp "$probe" "$app/vyx_soak_probe.exe"
dat="$app/VYXService.dat"
counts="$app/counts.log"

# The counters must see a leak at all before their readings mean anything.
wine 'C:\vyx\vyx_soak_probe.exe' calibrate >"$work/calibrate.log" 2>&1 </dev/null
calibration=$(tr -d '\r' <"$work/calibrate.log")
check "the counters see 11 handles, 2 threads, 1 trace file opened (saw: $calibration)" \
  [ "$calibration" = "handles +11 threads +2 files +1" ]

# Durations of the probe's runs, cycle by cycle (taken round). Starts of
# 0.1 s and 1.1 s give 0 and 1 measured seconds; the stop limit starts at 0,
# and the stops of cycles 2 and 4 stay until the service has ended, so they
# outlast it however slow the machine (maxtimeout 0 -> 1 -> 2); the later
# long ones, 1.1 s within the limit of 2 s, do not.
start_plan="100,1100,100,100,1100"
stop_plan="100,outlast,100,outlast,100,100,100,100,1100,100,100,100,100,100,1100,100,100,100,100,100"
start_line="startcmd=C:\\vyx\\vyx_soak_probe.exe C:\\vyx\\counts.log start $start_plan"
stop_line="stopcmd=C:\\vyx\\vyx_soak_probe.exe C:\\vyx\\counts.log stop $stop_plan"
incrementval=1
# The first start-up drops the comment and the unrecognised line for good.
printf '%s\r\n' "# soak: the sample server demo" "servername=demo" "$start_line" "$stop_line" \
  'killcmd=C:\vyx\vyx_sleeper.exe 0 0' "maxtimeout=0" "incrementval=$incrementval" "colour=blue" \
  "starttime=40" 'debuglog="C:\vyx\trace.log"' >"$dat"

# expected_file STARTTIME MAXTIMEOUT: the properties file as every rewrite must leave it.
expected_file() {
  printf '%s\r\n' "servername=demo" "$start_line" "$stop_line" 'killcmd=C:\vyx\vyx_sleeper.exe 0 0' \
    "maxtimeout=$2" "incrementval=$incrementval" "starttime=$1" 'debuglog="C:\vyx\trace.log"'
}

# learned CURRENT SECONDS: the new start time, halfway toward the measurement,
# a half dropped toward the old value.
learned() {
  if [ "$2" -lt "$1" ]; then echo $(($1 - ($1 - $2) / 2))
  elif [ "$2" -gt "$1" ]; then echo $(($1 + ($2 - $1) / 2))
  else echo "$1"; fi
}

# reading TAG CYCLE FIELD: one value of the probe's CYCLE-th TAG line.
reading() {
  awk -v tag="$1" -v n="$2" -v field="$3" '$1 == tag && ++seen == n {
    for (i = 2; i < NF; i += 2) if ($i == field) print $(i + 1) }' <(tr -d '\r' <"$counts")
}

# wait_file FILE PID: polls until FILE exists, while process PID runs; two minutes is a hung probe.
wait_file() {
  local until=$((SECONDS + 120))
  while [ $SECONDS -le $until ]; do
    [ -e "$1" ] && return 0
    kill -0 "$2" 2>/dev/null || break
    sleep 0.2
  done
  [ -e "$1" ]
}

# wait_line TAG N: polls until the log holds N lines of TAG; a probe that
# takes two minutes is hung.
wait_line() {
  local until=$((SECONDS + 120))
  while [ $SECONDS -le $until ]; do
    [ "$(tr -d '\r' <"$counts" 2>/dev/null | grep -c "^$1 ")" -ge "$2" ] && return 0
    sleep 0.2
  done
  return 1
}

# probe_read TAG: the reading TAG of the service process, as the test's next step waits for it.
probe_read() {
  wine 'C:\vyx\vyx_soak_probe.exe' read 'C:\vyx\counts.log' "$1" demoService >"$work/read.log" 2>&1 </dev/null
}

# held_count LIST ITEM: how many of a reading's held handles are ITEM (p or t and a process).
held_count() { tr , '\n' <<<"$1" | grep -cx -- "$2" || true; }

step() { echo "cycle $i $1 $(date +%T.%N)" >>"$work/steps.log"; }

# wine_lost TRACE TAG RUNS: whether Wine could not start this cycle's TAG
# command (start or stop): the service traced error 0x0000054f for it and
# the probe still holds RUNS lines of TAG, the runs before this one.
wine_lost() {
  grep -q "^CreateProcess failed w/err 0x0000054f: .*counts\.log $2 " <(tr -d '\r' <"$1" 2>/dev/null) &&
    [ "$(tr -d '\r' <"$counts" | grep -c "^$2 pid ")" -eq "$3" ]
}
lost=0
lost_at_most=$(((cycles + 9) / 10))
lost_note() { # lost_note TAG: says that Wine could not start this cycle's TAG command
  lost=$((lost + 1))
  echo "cycle $i: Wine could not start the $1 command (CreateProcess error 0x0000054f, ERROR_INTERNAL_ERROR:" \
    "the new process ended in Wine's start-up, before its first line); its readings are not taken"
  # Wine's own words on it, if any: the service's processes write to its manager's standard error.
  echo "--- the last lines of Wine's service manager's output"
  tail -n 20 "$(svc_events)" | tr -d '\r'
}

check "sc create registers demoService" svc_sc "$work" create demoService binPath= 'C:\vyx\VYXService.exe'

IFS=, read -r -a stop_ms <<<"$stop_plan"
starttime=40
maxtimeout=0
history="40"
first_hs=""
previous_pid=""
starts=0 # the probe's runs as start and as stop command so far
stops=0
for i in $(seq 1 "$cycles"); do
  trace="$app/trace.log"
  rm -f "$trace"
  controls=$(((i % 5) * 4))
  failed_before=$failures
  step "sc start"
  check "cycle $i: sc start" svc_sc "$work" start demoService
  check "cycle $i: RUNNING" svc_wait_state "$work" demoService 4 120
  check "cycle $i: the start command ended" svc_wait_text "$trace" "Exiting vyxService::startVYX" 120
  start_lost=0
  if wine_lost "$trace" start "$starts"; then
    start_lost=1
    lost_note start
  else
    starts=$((starts + 1))
    check "cycle $i: the start command ran" wait_line start "$starts"
  fi
  step "read at rest"
  check "cycle $i: read at rest" probe_read rest
  if [ "$controls" -gt 0 ]; then
    wine 'C:\vyx\vyx_soak_probe.exe' control demoService "$controls" >"$work/control.log" 2>&1 </dev/null
    check "cycle $i: $controls interrogate controls answered" [ $? -eq 0 ]
  fi
  step "read after the controls"
  check "cycle $i: read after the controls" probe_read controlled
  step "watch"
  rm -f "$app/watching"
  wine 'C:\vyx\vyx_soak_probe.exe' watch 'C:\vyx\counts.log' watched demoService 'C:\vyx\watching' \
    >"$work/watch.log" 2>&1 </dev/null &
  watcher=$!
  check "cycle $i: the watcher is attached to the service" wait_file "$app/watching" "$watcher"
  step "sc stop"
  check "cycle $i: sc stop" svc_sc "$work" stop demoService
  check "cycle $i: STOPPED" svc_wait_state "$work" demoService 1 120
  check "cycle $i: the program ended" svc_wait_text "$trace" "Exiting vyxService::main" 120
  wait "$watcher"
  watched_status=$?
  stop_lost=0
  if wine_lost "$trace" stop "$stops"; then
    stop_lost=1
    lost_note stop
  else
    stops=$((stops + 1))
    check "cycle $i: the watcher read the service at its stop command" [ "$watched_status" -eq 0 ]
    check "cycle $i: the stop command ran" wait_line stop "$stops"
  fi
  step "checks"
  t=$(svc_text "$trace" "$work/trace.$i")

  # The learned start time, from the value the run read and the seconds it measured.
  check "cycle $i: the run read back starttime $starttime" has "$t" "Start time    : $starttime"
  seconds=$(sed -n 's/^StartVYX seconds = \([0-9-]*\)$/\1/p' "$t")
  seconds=${seconds:-0}
  if [ "$start_lost" = 1 ]; then
    check "cycle $i: a start command not launched teaches nothing" \
      holds '[ "$(count "$t" "StartVYX seconds = ")" = 0 ] && lacks "$t" "Updating time value"'
    new_start=$starttime
  else
    check "cycle $i: one start measured" [ "$(count "$t" "StartVYX seconds = ")" = 1 ]
    new_start=$(learned "$starttime" "$seconds")
    check "cycle $i: folded from $starttime" has "$t" "Seconds = $seconds CurrentTime = $starttime"
    if [ "$seconds" != "$starttime" ]; then
      check "cycle $i: $starttime -> $new_start after $seconds s" has "$t" "Updating time value $starttime to $new_start"
    else
      check "cycle $i: a measurement equal to starttime updates nothing" lacks "$t" "Updating time value"
    fi
  fi

  # maxtimeout grows by incrementval only when the stop wait reached the
  # limit with the command still running. Below the limit it never grows; a
  # stop that stays until the service has ended must make it grow;
  # a wait that reached the limit just as the command ended may go either
  # way, and then the trace says which.
  stop_seconds=$(sed -n 's/^stopVYX seconds = \([0-9-]*\)$/\1/p' "$t")
  stop_seconds=${stop_seconds:-0}
  raised=$(count "$t" "Increasing maxtimeout value from $maxtimeout to $((maxtimeout + incrementval))")
  if [ "$stop_lost" = 1 ]; then
    check "cycle $i: a stop command not launched raises nothing" lacks "$t" "Increasing maxtimeout value"
    raised=0
  elif [ "$stop_seconds" -lt "$maxtimeout" ]; then
    check "cycle $i: maxtimeout stays $maxtimeout (stop ended after $stop_seconds s)" lacks "$t" "Increasing maxtimeout value"
    raised=0
  elif [ "${stop_ms[$(((stops - 1) % ${#stop_ms[@]}))]}" = outlast ]; then
    check "cycle $i: maxtimeout $maxtimeout -> $((maxtimeout + incrementval))" [ "$raised" = 1 ]
  else
    check "cycle $i: at the limit, maxtimeout raised once or left" holds '[ "$raised" = 1 ] || lacks "$t" "Increasing maxtimeout value"'
  fi
  new_max=$((maxtimeout + incrementval * (raised == 1 ? 1 : 0)))
  starttime=$new_start
  maxtimeout=$new_max
  history="$history $starttime"

  expected_file "$starttime" "$maxtimeout" >"$work/expected.$i"
  check "cycle $i: the properties file is exactly as expected" cmp -s "$dat" "$work/expected.$i"

  # The service process's counters at rest, after the controls and at the stop command.
  pid=$(reading rest "$i" pid)
  start_pid="" stop_pid=""
  [ "$start_lost" = 1 ] || start_pid=$(reading start "$starts" pid)
  [ "$stop_lost" = 1 ] || stop_pid=$(reading stop "$stops" pid)
  check "cycle $i: every reading is of one new service process ($pid), the one that launched both commands" \
    holds '[ -n "$pid" ] && [ "$pid" != "$previous_pid" ] && [ "$(reading controlled "$i" pid)" = "$pid" ] &&
      [ "$(reading watched "$i" pid)" = "$pid" ] &&
      { [ "$start_lost" = 1 ] || [ "$(reading start "$starts" parent)" = "$pid" ]; } &&
      { [ "$stop_lost" = 1 ] || [ "$(reading stop "$stops" parent)" = "$pid" ]; }'
  previous_pid=$pid
  watching=$(reading watched "$i" watching)
  if [ "$stop_lost" = 1 ]; then
    stop_pid=$watching # what the watcher caught instead: the kill command, launched next
  else
    check "cycle $i: the stop reading was taken as the service began watching the stop command ($watching, the command $stop_pid)" \
      holds '[ -n "$stop_pid" ] && [ "$watching" = "$stop_pid" ]'
  fi
  for tag in rest controlled watched; do
    for field in handles threads files processes threadhandles held; do
      printf -v "${tag}_$field" '%s' "$(reading "$tag" "$i" "$field")"
    done
  done
  check "cycle $i: readings taken (handles $rest_handles/$controlled_handles/$watched_handles threads $rest_threads/$controlled_threads/$watched_threads)" \
    holds '[ -n "$rest_handles" ] && [ -n "$controlled_handles" ] && [ -n "$watched_handles" ] &&
      [ -n "$rest_threads" ] && [ -n "$controlled_threads" ] && [ -n "$watched_threads" ]'
  hs=${rest_handles:-0} hc=${controlled_handles:-0} hp=${watched_handles:-0}
  ts=${rest_threads:-0} tc=${controlled_threads:-0} tp=${watched_threads:-0}
  ps=${rest_processes:-x} pc=${controlled_processes:-y} pp=${watched_processes:-0}
  ths=${rest_threadhandles:-x} thc=${controlled_threadhandles:-y} thp=${watched_threadhandles:-0}
  check "cycle $i: no handle left on the properties or trace file ($rest_files, $controlled_files, $watched_files)" \
    holds '[ "${rest_files:-x}" = 0 ] && [ "${controlled_files:-x}" = 0 ] && [ "${watched_files:-x}" = 0 ]'
  check "cycle $i: $controls controls leave every count as it was (handles $hs -> $hc, threads $ts -> $tc, process and thread handles $ps $ths -> $pc $thc)" \
    holds '[ "$hc" -eq "$hs" ] && [ "$tc" -eq "$ts" ] && [ "$pc" = "$ps" ] && [ "$thc" = "$ths" ]'
  check "cycle $i: two threads more at the stop command, the stop thread and its progress reports ($ts -> $tp)" [ "$tp" -eq $((ts + 2)) ]
  [ "$start_lost" = 1 ] ||
    check "cycle $i: none of the start command's handles kept (start command $start_pid; held $rest_held, $controlled_held, $watched_held)" \
      holds '[ -n "$start_pid" ] && [ "$(held_count "$rest_held,$controlled_held,$watched_held" "p$start_pid")" = 0 ] &&
        [ "$(held_count "$rest_held,$controlled_held,$watched_held" "t$start_pid")" = 0 ]'
  check "cycle $i: the stop command's process and thread handle held while it is watched (stop command $stop_pid; held $watched_held)" \
    holds '[ -n "$stop_pid" ] && [ "$(held_count "$watched_held" "p$stop_pid")" = 1 ] && [ "$(held_count "$watched_held" "t$stop_pid")" = 1 ]'
  check "cycle $i: process and thread handles at the stop command: its two more ($ps $ths -> $pp $thp)" \
    holds '[ "$pp" = "$((${ps/x/-9} + 1))" ] && [ "$thp" = "$((${ths/x/-9} + 1))" ]'
  # Beside the command's process and thread and the progress reports' event, Wine gives the service one
  # handle of a type it leaves unnamed for as long as it watches a command
  # (gone at rest). And one event: mingw's thread library gives a lock its
  # event the first time two threads meet on it, and keeps it; by the stop
  # reading that can have happened to the trace lock (the control handler
  # and the stop thread tracing at once), in some cycles it has not.
  delta=$((hp - hs - 4))
  check "cycle $i: handles at the stop command: its four more, give or take a lock's event ($hs -> $hp; $controls controls)" \
    holds '[ "$delta" -ge 0 ] && [ "$delta" -le 1 ]'
  if [ -z "$first_hs" ]; then
    first_hs=$hs first_ts=$ts first_ps=$ps first_ths=$ths
  else
    check "cycle $i: handles at rest as in cycle 1 ($first_hs, now $hs)" [ "$hs" -eq "$first_hs" ]
    check "cycle $i: threads at rest as in cycle 1 ($first_ts, now $ts)" [ "$ts" -eq "$first_ts" ]
    check "cycle $i: process and thread handles at rest as in cycle 1 ($first_ps $first_ths, now $ps $ths)" \
      holds '[ "$ps" = "$first_ps" ] && [ "$ths" = "$first_ths" ]'
  fi
  if [ "$failures" -ne "$failed_before" ]; then
    echo "--- cycle $i: what the probes saw, and when"
    tr -d '\r' <"$counts"
    echo "--- the watcher's output"
    cat "$work/watch.log"
    echo "--- the test's steps"
    cat "$work/steps.log"
    echo "--- the service's trace of cycle $i"
    cat "$t"
  fi
  echo "cycle $i: start ${seconds}s, starttime $starttime, stop ${stop_seconds}s, maxtimeout $maxtimeout, $controls controls, at rest/stop command: handles $hs/$hp (process $ps/$pp, thread $ths/$thp), threads $ts/$tp"
done

echo "soak: $cycles cycles; starttime $history; maxtimeout $maxtimeout; commands Wine could not start: $lost"
# Every probe has begun by now (the service waited for each it launched): a
# command taken for one Wine could not start but that ran after all shows here.
check "every start and stop command the service launched ran, and no other ($starts and $stops)" \
  holds '[ "$(tr -d "\r" <"$counts" | grep -c "^start pid ")" -eq "$starts" ] &&
    [ "$(tr -d "\r" <"$counts" | grep -c "^stop pid ")" -eq "$stops" ]'
check "Wine could not start at most $lost_at_most of the commands ($lost)" [ "$lost" -le "$lost_at_most" ]
echo "$failures failure(s)"
[ "$failures" -eq 0 ]
