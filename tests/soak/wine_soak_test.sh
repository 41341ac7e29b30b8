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
# Leaks: the probe counts the service process's open handles (all of them,
# and those on its own two files) and its threads twice a run: when the
# start command is launched and when the stop command is. Between the two
# the service has watched the start command and closed its handles, traced
# every line (an open and a close each), answered up to 16 interrogate
# controls and started its stop thread, which started the thread of its
# progress reports. So in every cycle the stop reading must show exactly two
# threads more (those two), the same number of process and thread handles
# (the stop command's instead of the start command's), one handle more in
# all (the event that ends the progress reports) give or take one event (see below),
# and no handle on the properties or the trace file; and every cycle's
# start reading must equal the first cycle's. Between the readings a cycle
# has 0 to 16 controls and 0 to 2 progress lines, so a handle lost per
# control or per trace line shows as growth, a kept command or stop thread
# handle in the counts by type, a lingering thread in the thread count.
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
# so the long stops of cycles 2 and 4 outlast it (maxtimeout 0 -> 1 -> 2)
# and the later long ones, within the limit of 2 s, do not.
start_plan="100,1100,100,100,1100"
stop_plan="100,1100,100,1100,100,100,100,100,1100,100,100,100,100,100,1100,100,100,100,100,100"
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

# reading TAG CYCLE FIELD: one number of the probe's CYCLE-th TAG line.
reading() {
  awk -v tag="$1" -v n="$2" -v field="$3" '$1 == tag && ++seen == n {
    for (i = 2; i < NF; i += 2) if ($i == field) print $(i + 1) }' <(tr -d '\r' <"$counts")
}

check "sc create registers demoService" svc_sc "$work" create demoService binPath= 'C:\vyx\VYXService.exe'

IFS=, read -r -a stop_ms <<<"$stop_plan"
starttime=40
maxtimeout=0
history="40"
first_hs=""
previous_pid=""
for i in $(seq 1 "$cycles"); do
  trace="$app/trace.log"
  rm -f "$trace"
  controls=$(((i % 5) * 4))
  check "cycle $i: sc start" svc_sc "$work" start demoService
  check "cycle $i: RUNNING" svc_wait_state "$work" demoService 4 30
  check "cycle $i: the start command ended" svc_wait_text "$trace" "Exiting vyxService::startVYX" 20
  if [ "$controls" -gt 0 ]; then
    wine 'C:\vyx\vyx_soak_probe.exe' control demoService "$controls" >"$work/control.log" 2>&1 </dev/null
    check "cycle $i: $controls interrogate controls answered" [ $? -eq 0 ]
  fi
  check "cycle $i: sc stop" svc_sc "$work" stop demoService
  check "cycle $i: STOPPED" svc_wait_state "$work" demoService 1 30
  check "cycle $i: the program ended" svc_wait_text "$trace" "Exiting vyxService::main" 20
  t=$(svc_text "$trace" "$work/trace.$i")

  # The learned start time, from the value the run read and the seconds it measured.
  check "cycle $i: the run read back starttime $starttime" has "$t" "Start time    : $starttime"
  check "cycle $i: one start measured" [ "$(count "$t" "StartVYX seconds = ")" = 1 ]
  seconds=$(sed -n 's/^StartVYX seconds = \([0-9-]*\)$/\1/p' "$t")
  seconds=${seconds:-0}
  new_start=$(learned "$starttime" "$seconds")
  check "cycle $i: folded from $starttime" has "$t" "Seconds = $seconds CurrentTime = $starttime"
  if [ "$seconds" != "$starttime" ]; then
    check "cycle $i: $starttime -> $new_start after $seconds s" has "$t" "Updating time value $starttime to $new_start"
  else
    check "cycle $i: a measurement equal to starttime updates nothing" lacks "$t" "Updating time value"
  fi

  # maxtimeout grows by incrementval only when the stop wait reached the
  # limit with the command still running. Below the limit it never grows; a
  # stop planned to outlast a limit of 0 or 1 s by 0.4 s must make it grow;
  # a wait that reached the limit just as the command ended may go either
  # way, and then the trace says which.
  stop_seconds=$(sed -n 's/^stopVYX seconds = \([0-9-]*\)$/\1/p' "$t")
  stop_seconds=${stop_seconds:-0}
  raised=$(count "$t" "Increasing maxtimeout value from $maxtimeout to $((maxtimeout + incrementval))")
  if [ "$stop_seconds" -lt "$maxtimeout" ]; then
    check "cycle $i: maxtimeout stays $maxtimeout (stop ended after $stop_seconds s)" lacks "$t" "Increasing maxtimeout value"
    raised=0
  elif [ "${stop_ms[$(((i - 1) % ${#stop_ms[@]}))]}" -ge 1000 ] && [ "$maxtimeout" -le 1 ]; then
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

  # The service process's counters at the start command and at the stop command.
  pid=$(reading start "$i" pid)
  check "cycle $i: both readings are of one new service process ($pid)" \
    holds '[ -n "$pid" ] && [ "$pid" = "$(reading stop "$i" pid)" ] && [ "$pid" != "$previous_pid" ]'
  previous_pid=$pid
  hs=$(reading start "$i" handles) hp=$(reading stop "$i" handles)
  ts=$(reading start "$i" threads) tp=$(reading stop "$i" threads)
  fs=$(reading start "$i" files) fp=$(reading stop "$i" files)
  ps=$(reading start "$i" processes) pp=$(reading stop "$i" processes)
  ths=$(reading start "$i" threadhandles) thp=$(reading stop "$i" threadhandles)
  check "cycle $i: readings taken (handles $hs/$hp threads $ts/$tp)" holds '[ -n "$hs" ] && [ -n "$hp" ] && [ -n "$ts" ] && [ -n "$tp" ]'
  hs=${hs:-0} hp=${hp:-0} ts=${ts:-0} tp=${tp:-0}
  check "cycle $i: two threads more at the stop, the stop thread and its progress reports ($ts -> $tp)" [ "$tp" -eq $((ts + 2)) ]
  check "cycle $i: no handle left on the properties or trace file ($fs, $fp)" holds '[ "${fs:-x}" = 0 ] && [ "${fp:-x}" = 0 ]'
  # The start command's process and thread handles are closed; the stop command's are held instead.
  check "cycle $i: process handles at the stop as at the start ($ps, $pp)" holds '[ -n "$ps" ] && [ "$ps" = "$pp" ]'
  check "cycle $i: thread handles at the stop as at the start ($ths, $thp)" holds '[ -n "$ths" ] && [ "$ths" = "$thp" ]'
  # The one event: mingw's thread library gives a lock its event the first
  # time two threads meet on it, and keeps it; by the stop reading that can
  # have happened to the trace lock (the control handler and the stop thread
  # tracing at once), in some cycles it has not.
  delta=$((hp - hs))
  check "cycle $i: handles at the stop one more, the progress reports' event, give or take a lock's event ($hs -> $hp; $controls controls)" \
    holds '[ "$delta" -ge 1 ] && [ "$delta" -le 2 ]'
  if [ -z "$first_hs" ]; then
    first_hs=$hs first_ts=$ts first_ps=$ps first_ths=$ths
  else
    check "cycle $i: handles at the start as in cycle 1 ($first_hs, now $hs)" [ "$hs" -eq "$first_hs" ]
    check "cycle $i: threads at the start as in cycle 1 ($first_ts, now $ts)" [ "$ts" -eq "$first_ts" ]
    check "cycle $i: process and thread handles as in cycle 1 ($first_ps $first_ths, now $ps $ths)" \
      holds '[ "$ps" = "$first_ps" ] && [ "$ths" = "$first_ths" ]'
  fi
  echo "cycle $i: start ${seconds}s, starttime $starttime, stop ${stop_seconds}s, maxtimeout $maxtimeout, $controls controls, handles $hs/$hp (process $ps/$pp, thread $ths/$thp), threads $ts/$tp"
done

echo "soak: $cycles cycles; starttime $history; maxtimeout $maxtimeout"
echo "$failures failure(s)"
[ "$failures" -eq 0 ]
