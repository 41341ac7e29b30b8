#!/usr/bin/env bash
# A netapi32.dll planted beside vyxctl.exe and VYXService.exe, and in the
# folder vyxctl is started in, never runs: both programs load DLLs from the
# system folder only. netapi32 is no KnownDLL, so the standard search order
# (the program's folder first) would take the planted one. Wine is told to
# prefer a native netapi32 over its own ("netapi32=n,b") for every process of
# the prefix, the service manager and its services included.
#
#   wine_planted_dll_test.sh vyxctl.exe VYXService.exe vyx_sleeper.exe netapi32.dll vyx_dll_probe.exe
#
# The planted DLL's DllMain leaves a mark (its own path with ".ran"); the
# probe, which loads it the plain way, shows that the mark is made when it
# is loaded.
set -uo pipefail
ctl=$1
exe=$2
sleeper=$3
dll=$4
probe=$5
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../scripts/lib/wine.sh"
. "$here/../service/wine_service_lib.sh"

export WINEDLLOVERRIDES="mscoree,mshtml=;netapi32=n,b"
svc_session vyxctl-planted-dll

win='C:\Program Files\vyx planted'
app="$WINEPREFIX/drive_c/Program Files/vyx planted"
started="$WINEPREFIX/drive_c/users/started here"
mkdir -p "$app" "$started" "$app/probe"
cp "$ctl" "$app/vyxctl.exe"
cp "$exe" "$app/VYXService.exe"
cp "$sleeper" "$app/vyx_sleeper.exe"
for folder in "$app" "$started" "$app/probe"; do
  cp "$dll" "$folder/netapi32.dll"
done
cp "$probe" "$app/probe/vyx_dll_probe.exe"
{
  printf 'servername=planted\r\n'
  printf 'startcmd="%s\\vyx_sleeper.exe" 200 0\r\n' "$win"
  printf 'stopcmd="%s\\vyx_sleeper.exe" 100 0\r\n' "$win"
  printf 'killcmd="%s\\vyx_sleeper.exe" 0 0\r\n' "$win"
  printf 'debuglog="%s\\trace.log"\r\n' "$win"
} >"$app/VYXService.dat"

# marks: the marks any process left, one a line; unmark: removes them, so
# each check names only what ran since the last.
marks() { find "$app" "$started" -name '*.ran' 2>/dev/null; }
unmark() { find "$app" "$started" -name '*.ran' -delete 2>/dev/null; }

# The mark is made whenever the planted DLL is loaded by the plain search.
(cd "$app/probe" && wine "$win\\probe\\vyx_dll_probe.exe" netapi32.dll >"$work/probe.log" 2>&1 </dev/null)
check "the probe loads the planted DLL from its own folder (got $?)" [ -e "$app/probe/netapi32.dll.ran" ]
rm -f "$app/probe/netapi32.dll.ran"

# vyxctl check reads the Administrators group's members through netapi32
# when an account outside the trusted ones may change a file.
chmod o+w "$app/VYXService.dat"
(cd "$started" && wine "$win\\vyxctl.exe" check "$win" >"$work/check.raw" 2>&1 </dev/null)
rc=$?
tr -d '\r' <"$work/check.raw" >"$work/check.log"
check "vyxctl check ran to its end: exit code 2 for the file anyone may write (got $rc)" [ "$rc" = 2 ]
check "  naming it" has "$work/check.log" "VYXService.dat: Everyone (S-1-1-0) may write it"
check "  and no planted DLL ran: $(marks | tr '\n' ' ')" [ -z "$(marks)" ]
unmark
chmod o-w "$app/VYXService.dat"

for verb in status install remove; do
  (cd "$started" && wine "$win\\vyxctl.exe" "$verb" "$win" >"$work/$verb.log" 2>&1 </dev/null)
done
check "status, install and remove load no planted DLL either: $(marks | tr '\n' ' ')" [ -z "$(marks)" ]
unmark

# The service, started by Wine's service manager, beside its own copy.
check "sc create" svc_sc "$work" create plantedService binPath= "\"$win\\VYXService.exe\""
check "sc start" svc_sc "$work" start plantedService
check "  the service reports RUNNING" svc_wait_state "$work" plantedService 4 120
check "  and has started its server" svc_wait_text "$app/trace.log" "Server planted started after" 120
check "sc stop" svc_sc "$work" stop plantedService
check "  the service reports STOPPED" svc_wait_state "$work" plantedService 1 120
check "the service loaded no planted DLL: $(marks | tr '\n' ' ')" [ -z "$(marks)" ]
svc_sc "$work" delete plantedService

if [ "$failures" -ne 0 ]; then
  echo "--- vyxctl check"
  cat "$work/check.log"
  exit 1
fi
