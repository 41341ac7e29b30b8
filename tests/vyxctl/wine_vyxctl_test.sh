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
# service there (and a failed install with --servername leaves VYXService.dat
# byte for byte as it was); the advice printed runs as printed; FOLDER given
# as the path of VYXService.exe or VYXService.dat; --version and verbs in any
# case; the accounts that need no password; `sc start` starts it, status
# shows it running with the end of its trace; remove stops and deletes it;
# the check's exit codes for a few broken files; a copy of the folder leaves the
# first folder's service as it is; a service whose process was killed is
# removed; the outcome of each start and stop in status's text and JSON forms,
# every JSON output checked against its schema. Wine's output goes to files only.
set -uo pipefail
ctl=$1
exe=$2
sleeper=$3
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../scripts/lib/wine.sh"
. "$here/../service/wine_service_lib.sh"

# Wine's own errors (an address it could not map, a module it could not
# load) are silent normally and say why a program Wine started ended at
# once: a failed check shows them (the service's and its commands' in the
# manager's standard error).
export WINEDEBUG="-all,err+virtual,err+module"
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
  ran "$name" "$rc"
}
# ran NAME RC: the vyxctl run that a failed check shows (its output in
# $work/NAME.log), with its exit code.
ran() { last="$1 (exit $2)"; last_log="$work/$1.log"; }
last=
# On a failed check, as the work folder goes with the test: the last vyxctl
# run's output, Wine's words included; of the service's trace its runs'
# starts and its commands' failures (with their line numbers), and its end;
# and Wine's errors in the manager's standard error.
svc_on_failure() {
  [ -z "$last" ] || { echo "  the last vyxctl run, $last:"; sed 's/^/  | /' "$last_log"; }
  if [ -f "$app/trace.log" ]; then
    tr -d '\r' <"$app/trace.log" >"$work/trace.seen"
    grep -nE 'Entering vyxService::ServiceMain|ended with exit code|CreateProcess failed' "$work/trace.seen" | sed 's/^/  trace| /'
    grep -v "^$" "$work/trace.seen" | tail -n 30 | sed 's/^/  trace end| /'
  fi
  grep -hE '(^|:)err:' "$(svc_events)" | tail -n 20 | sed 's/^/  manager stderr| /'
}
# reg_query NAME KEY: the key's values as `reg query` lists them, in $work/NAME.log; exit code in $rc.
reg_query() {
  wine reg query "$2" >"$work/$1.raw" 2>&1 </dev/null
  rc=$?
  tr -d '\r' <"$work/$1.raw" >"$work/$1.log"
}
services='HKLM\System\CurrentControlSet\Services'

# advised NAME MARKER: runs the command on the line after MARKER in $work/NAME.log as a
# batch file holding that one line, as an administrator pastes it at cmd's prompt; $rc.
advised() {
  local line
  line=$(grep -A1 -F -- "$2" "$work/$1.log" | tail -n 1 | sed 's/^ *//')
  printf '@%s\r\n@exit /b %%errorlevel%%\r\n' "$line" >"$app/advice.bat"
  wine cmd /c "$win\\advice.bat" >"$work/$1-advice.raw" 2>&1 </dev/null
  rc=$?
  tr -d '\r' <"$work/$1-advice.raw" >"$work/$1-advice.log"
  rm -f "$app/advice.bat"
}

ctl help --help
check "--help exits with 0 (got $rc)" [ "$rc" = 0 ]
check "  and lists the exit codes" has "$work/help.log" "64  the command line is wrong"
ctl version --version
check "--version exits with 0 (got $rc)" [ "$rc" = 0 ]
check "  and names vyxctl's version" grep -qE '^vyxctl [0-9]+\.[0-9]+' "$work/version.log"
ctl version-verb VERSION
check "VERSION, a verb in capitals: 0 (got $rc)" [ "$rc" = 0 ]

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
# A failed install with --servername leaves the file byte for byte as it was
# ("Demo" names demoService too: the manager compares names without case).
cp "$dat" "$work/dat.before"
ctl again-renamed Install "$win" --servername Demo
check "Install --servername over a service that exists: 3 (got $rc)" [ "$rc" = 3 ]
check "  VYXService.dat is byte for byte as it was" cmp -s "$dat" "$work/dat.before"
# The advice to remove the service first runs as printed, and the install then goes through.
advised again-renamed "remove it first:"
check "the advised remove runs as printed: 0 (got $rc)" [ "$rc" = 0 ]
ctl reinstall install "$win" --start demand --description "the demo server"
check "  and install then goes through: 0 (got $rc)" [ "$rc" = 0 ]
# FOLDER as the path of either file.
ctl check-by-dat CHECK "$win\VYXService.dat"
check "check given VYXService.dat's path: 0 (got $rc)" [ "$rc" = 0 ]
ctl status-by-exe status "$win\VYXService.exe"
check "status given VYXService.exe's path: 7 (got $rc)" [ "$rc" = 7 ]
check "  finds demoService" has "$work/status-by-exe.log" "Service       : demoService"
ctl check-installed check "$win"
check "check of the installed folder: 0 (got $rc)" [ "$rc" = 0 ]

# One program is registered once: the installs under other names use a
# second copy in a folder of its own.
win2='C:\Program Files\vyx two'
app2="$WINEPREFIX/drive_c/Program Files/vyx two"
mkdir -p "$app2"
cp "$app/vyxctl.exe" "$app/VYXService.exe" "$app/vyx_sleeper.exe" "$app/VYXService.dat" "$app2/"
# The copy keeps the first folder's debuglog: two services, one trace file.
# Refused (64) before anything changes, naming demoService, with the line that
# gives the copy a trace of its own; then the copy gets one.
cp "$app2/VYXService.dat" "$work/dat2.shared"
ctl shared-trace install "$win2" --servername other --start demand
check "install of a copy tracing to demoService's trace file: 64 (got $rc)" [ "$rc" = 64 ]
check "  naming demoService" has "$work/shared-trace.log" "is the trace of demoService too (VYXService.dat in C:\Program Files\vyx app)"
check "  with the line that gives it one of its own" has "$work/shared-trace.log" "install \"$win2\" --set \"debuglog=FILE\""
check "  VYXService.dat as it was" cmp -s "$app2/VYXService.dat" "$work/dat2.shared"
sed -i 's/^debuglog=.*/debuglog="C:\\vyx-two-logs\\trace.log"\r/' "$app2/VYXService.dat"
# An account the system does not know is refused before any prompt, and
# nothing changes (the old order asked for the password first, then found no console).
cp "$app2/VYXService.dat" "$work/dat2.before"
ctl unknown install "$win2" --servername other --start demand --account '.\nosuchuser42'
check "install --account .\\nosuchuser42: 64 (got $rc)" [ "$rc" = 64 ]
check "  saying that no such account is known" has "$work/unknown.log" "--account .\\nosuchuser42: no account of that name is known"
check "  asking for no password" lacks "$work/unknown.log" "Password for"
check "  VYXService.dat as it was" cmp -s "$app2/VYXService.dat" "$work/dat2.before"
reg_query unknown-reg "$services\\otherService"
check "  and nothing registered" [ "$rc" != 0 ]
# With an account, the password is typed at the console, with the echo off:
# the one Wine's LookupAccountNameW knows, the prefix's own user.
wine cmd /c echo %USERNAME% >"$work/user.raw" 2>&1 </dev/null
wuser=$(tr -d '\r' <"$work/user.raw" | tail -n 1)
check "Wine names its user ($wuser)" [ -n "$wuser" ]
python3 "$here/pty_type.py" "$work/typed.log" "Password" "Hidden42" \
  wine "$win\\vyxctl.exe" install "$win2" --servername other --start demand --account ".\\$wuser" 2>"$work/account.err"
rc=$?
check "install --account on a console: 0 (got $rc)" [ "$rc" = 0 ]
check "  asked for the password" has "$work/typed.log" "$wuser:"
check "  and nothing typed showed" [ "$(count "$work/typed.log" "Hidden42")" = 0 ]
# (The console draws blanks as cursor moves when the text comes a character at a time, and wraps it at
# 80 columns: it is matched without blanks and line ends.) Wine's LSA may refuse the logon right:
# then a warning, and the install stands.
tr -d ' \r\n' <"$work/typed.log" >"$work/typed.joined"
check "  the logon right granted, or a warning" \
  grep -qE 'Granted.*therighttologonasaservice|wasnotgrantedtherighttologonasaservice' "$work/typed.joined"
grep -oE 'Granted[^(]*|wasnotgranted[^:]*:[^;]*' "$work/typed.joined" | sed 's/^/  wine: /'
reg_query account "$services\\otherService"
check "  the service runs as that account" grep -qiE "ObjectName +REG_SZ +\\.\\\\$wuser\$" "$work/account.log"
ctl remove-other remove "$win2"
check "  and is removed again (got $rc)" [ "$rc" = 0 ]
sed -i 's/^servername=other/servername=demo/' "$app2/VYXService.dat"
# A delayed start: Windows sets it after the creation; a manager that refuses
# it (Wine's does) leaves neither the service nor its source behind.
ctl delayed install "$win2" --servername late --start delayed
delayed=$rc
reg_query late "$services\\lateService"
registered=$rc
reg_query late-source "$services\\EventLog\\Application\\lateService"
if [ "$delayed" = 0 ]; then
  check "--start delayed: a delayed auto start" grep -qE 'DelayedAutostart +REG_DWORD +0x1' "$work/late.log"
  ctl remove-late remove "$win2"
else
  check "--start delayed refused: 4 (got $delayed), nothing left" test "$delayed" = 4 -a "$registered" != 0 -a "$rc" != 0
fi
sed -i 's/^servername=late/servername=demo/' "$app2/VYXService.dat"
ctl account-pipe install "$win" --account ".\\$wuser"
check "install --account without a console: 64 (got $rc)" [ "$rc" = 64 ]
check "  refused before any prompt" lacks "$work/account-pipe.log" "Password for"
# A servername cmd acts on inside quotes: the printed `sc start "..."` would
# run more than it says. Refused (64) before anything changes.
cp "$dat" "$work/dat.injected"
ctl injected install "$win" --servername 'a"&echo INJECTED&'
check "install --servername 'a\"&echo INJECTED&': 64 (got $rc)" [ "$rc" = 64 ]
check "  VYXService.dat as it was" cmp -s "$dat" "$work/dat.injected"
check "  and nothing printed that runs it" lacks "$work/injected.log" "sc start"
check "  in the words of the MSI package's table" has "$work/account-pipe.log" "an account with a password is refused (register it with vyxctl install --account"

# The accounts without a password: no console needed (standard input is /dev/null here).
# In the second folder: the first one's program is registered as demoService,
# and one program is registered as one service.
# account|the name the manager stores ("-": refused with 64, nothing registered)
while IFS='|' read -r account stored; do
  ctl acct install "$win2" --servername acct --start demand --account "$account"
  installed=$rc
  reg_query acct-reg "$services\\acctService"
  { echo "install --account $account: exit $installed"; cat "$work/acct.log"; grep ObjectName "$work/acct-reg.log"; } >>"$work/accounts.txt"
  if [ "$stored" = - ]; then
    check "--account $account, another service's virtual account: 64 (got $installed), nothing registered" [ "$installed" = 64 -a "$rc" != 0 ]
    continue
  fi
  check "--account $account: registered without a prompt (got $installed)" [ "$installed" = 0 ]
  name=$(sed -nE 's/^ *ObjectName +REG_SZ +//p' "$work/acct-reg.log")
  check "  runs as $stored (the registry says $name)" [ "${name,,}" = "${stored,,}" ]
  check "  and the icacls line for VYXService.dat is printed" has "$work/acct.log" "icacls \"$win2\\VYXService.dat\" /grant"
  check "  and none for the folder itself" lacks "$work/acct.log" "icacls \"$win2\" "
  # Wine's icacls changes nothing, but it shows the arguments as Windows splits the printed line.
  WINEDEBUG=fixme+icacls advised acct "give it the rights with:"
  check "  which runs as printed: 0 (got $rc)" [ "$rc" = 0 ]
  check "    with the file and the grant as two whole arguments" has "$work/acct-advice.log" "\"C:\\\\Program Files\\\\vyx two\\\\VYXService.dat\" \"/grant\""
  ctl acct-remove remove "$win2"
done <<'ACCOUNTS'
LocalService|NT AUTHORITY\LocalService
NT AUTHORITY\NetworkService|NT AUTHORITY\NetworkService
NT SERVICE\acctService|NT SERVICE\acctService
NT SERVICE\other|-
ACCOUNTS
sed -i 's/^servername=acct/servername=demo/' "$app2/VYXService.dat"

# The trace folder is judged by what it is, not by how its path is written:
# every spelling below reaches the second folder (or the one that holds it),
# and install --grant gives the account nothing there, which check says in
# install's words. The 8.3 name as Wine makes it; a symbolic link in drive C
# (Wine's cmd makes no junction) and a second drive letter (Y:) that reaches
# "C:\Program Files"; one trace folder of its own, that install makes.
short=$(wine cmd /c dir /x 'C:\Program Files' 2>/dev/null </dev/null | tr -d '\r' | awk '/ vyx two$/ {print $(NF-2)}')
check "Wine gives the second folder an 8.3 name ($short)" [ -n "$short" ]
ln -s "$app2" "$WINEPREFIX/drive_c/vyx-link"
ln -s "../drive_c/Program Files" "$WINEPREFIX/dosdevices/y:"
mkdir -p "$WINEPREFIX/drive_c/Program Files/vyx other"
cp "$app2/VYXService.dat" "$work/dat2.traces"
while IFS='|' read -r trace refusal; do
  { grep -v '^debuglog=' "$work/dat2.traces"; printf 'debuglog=%s\r\n' "$trace"; } >"$app2/VYXService.dat"
  ctl tf install "$win2" --servername acct --start demand --account LocalService --grant
  if [ "$refusal" = - ]; then
    check "debuglog=$trace: install --grant: 0 (got $rc), Modify on a folder it makes" [ "$rc" = 0 ]
    check "  granted" has "$work/tf.log" "Granted NT AUTHORITY\LocalService (OI)(CI)M on C:\vyx-logs"
  else
    check "debuglog=$trace: install --grant: 0 (got $rc)" [ "$rc" = 0 ]
    check "  warns the trace file $refusal" has "$work/tf.log" "vyxctl: warning: the trace file $trace $refusal: the account is given no rights there"
    check "  and no Modify anywhere" lacks "$work/tf.log" "(OI)(CI)M on"
    ctl tf-check check "$win2"
    check "  check says so too, in the same words" has "$work/tf-check.log" "the trace file $trace $refusal: the account is given no rights there"
  fi
  ctl tf-remove remove "$win2"
done <<TRACES
C:\Program Files\\\\vyx two\trace.log|is in the service's folder
C:\Program Files\vyx other\..\vyx two\trace.log|is in the service's folder
C:\Program Files\.\vyx two\logs\trace.log|is in the service's folder
C:\Program Files\\$short\trace.log|is in the service's folder
C:\vyx-link\trace.log|is in the service's folder
Y:\vyx two\trace.log|is in the service's folder
Y:\trace.log|is in a folder that holds the service's folder
C:\ProgramData\trace.log|is in a folder that holds more than the trace (Microsoft)
C:\vyx-logs\trace.log|-
TRACES
cp "$work/dat2.traces" "$app2/VYXService.dat"

ctl stopped STATUS "$win"
check "STATUS of the stopped service: 7 (got $rc)" [ "$rc" = 7 ]
check "  shows STOPPED" has "$work/stopped.log" "State         : STOPPED"

# The start as install advised it, run as printed.
advised reinstall "Start it with:"
check "sc start as install advised it: 0 (got $rc)" [ "$rc" = 0 ]
check "the service reports RUNNING" svc_wait_state "$work" demoService 4 120
check "the start command ran and ended" svc_wait_text "$app/trace.log" "Server demo started after" 120
# Without a folder, vyxctl takes its own, from whatever folder it is started in.
ctl running status
check "status of the running service, from its own folder: 0 (got $rc)" [ "$rc" = 0 ]
check "  shows RUNNING with a process id" grep -qE '^State +: RUNNING, process id [1-9][0-9]*(, started .*)?$' "$work/running.log"
check "  the learned timings" has "$work/running.log" "Max timeout   : 20 (learned, kept in VYXService.dat)"
check "  and the end of the trace" has "$work/running.log" "  Server demo started after"
# The Prometheus form of the running service, as promtool reads it (the bootstrap installs it).
ctl running-prom status --prometheus
check "status --prometheus of the running service: 0 (got $rc)" [ "$rc" = 0 ]
check "  says it runs" has "$work/running-prom.log" 'vyx_service_state{service="demoService",state="RUNNING"} 1'
if command -v promtool >/dev/null; then
  check "  promtool takes it" promtool check metrics <"$work/running-prom.log"
else
  echo "skipped: promtool is not installed (scripts/bootstrap installs Debian's prometheus)"
fi

ctl remove remove "$win"
check "remove exits with 0 (got $rc)" [ "$rc" = 0 ]
check "  showing the stop as it went" grep -qx '  STOPPED' "$work/remove.log"
check "  and how it ended, from the trace" has "$work/remove.log" "Last stop     : graceful: the stop command ended"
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

# Who may change what the service trusts: under Wine a DACL is the Unix mode,
# so others' write bit is Everyone's write; the folder as made is clean.
cp "$dat" "$work/dat.good"
ctl rights-clean check "$win"
check "the folder under C:\\Program Files checks clean: 0 (got $rc)" [ "$rc" = 0 ]
chmod o+w "$dat"
ctl rights-file check "$win"
check "VYXService.dat writable by others: 2 (got $rc)" [ "$rc" = 2 ]
check "  naming Everyone and the icacls line" has "$work/rights-file.log" \
  "error: $win\\VYXService.dat: Everyone (S-1-1-0) may write it and delete it; whoever can edit it runs commands as LocalSystem; fix: icacls \"$win\\VYXService.dat\" /remove:g *S-1-1-0"
ctl rights-install install "$win"
check "install refuses on it: 2 (got $rc)" [ "$rc" = 2 ]
reg_query rights-none "$services\\demoService"
check "  and registers nothing" [ "$rc" != 0 ]
chmod o-w "$dat"
chmod o+w "$app"
ctl rights-folder check "$win"
check "the service's folder writable by others: 2 (got $rc)" [ "$rc" = 2 ]
check "  naming the folder" has "$work/rights-folder.log" "error: $win: Everyone (S-1-1-0) may create files in it, delete files in it and delete it"
# The service warns at every start, and starts all the same. (Its folder:
# the rewrite at start makes VYXService.dat anew, with the mode of a new file.)
ctl rights-forced install "$win" --start demand --force
check "install --force registers it all the same (got $rc)" [ "$rc" = 0 ]
rm -f "$app/trace.log"
check "sc start" svc_sc "$work" start demoService
check "  the service reports RUNNING" svc_wait_state "$work" demoService 4 120
check "  its trace warns that any local user can change what it runs" svc_wait_text "$app/trace.log" \
  "WARNING: Any local user can change what the service runs: $win: Everyone (S-1-1-0) may create files in it, delete files in it and delete it" 120
ctl rights-remove remove "$win"
check "  and it is removed again (got $rc)" [ "$rc" = 0 ]
chmod o-w "$app"

# Command lines that cannot work as written: an unquoted path with blanks,
# and cmd's quote rule.
printf 'servername=demo\r\nstartcmd=%s\\vyx_sleeper.exe 1500 0\r\nstopcmd=cmd /c "%s\\vyx_sleeper.exe" "1 2"\r\nkillcmd=CMD.EXE /C exit 0\r\n' "$win" "$win" >"$dat"
ctl commands check "$win"
check "an unquoted path and cmd's quote rule: 2 (got $rc)" [ "$rc" = 2 ]
check "  the files tried before the program" has "$work/commands.log" \
  "error: line 2: startcmd: the program's path holds blanks and is not quoted: CreateProcessA tries C:\\Program.exe, C:\\Program Files\\vyx.exe before $win\\vyx_sleeper.exe"
check "  with the quoted line" has "$work/commands.log" "write instead: startcmd=\"$win\\vyx_sleeper.exe\" 1500 0"
check "  what cmd runs, and the line to write" has "$work/commands.log" \
  "it runs $win\\vyx_sleeper.exe\" \"1 2; write instead: stopcmd=cmd /c \"\"$win\\vyx_sleeper.exe\" \"1 2\"\""
check "  cmd's own exit passes" lacks "$work/commands.log" "line 4"
cp "$work/dat.good" "$dat"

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

# Which service status and remove find. demo_file NAME [STARTCMD]: the demo
# server's file under another servername, or with another start command.
demo_file() {
  {
    printf 'servername=%s\r\n' "$1"
    printf 'startcmd=%s\r\n' "${2:-\"$win\\vyx_sleeper.exe\" 1500 0}"
    printf 'stopcmd="%s\\vyx_sleeper.exe" 500 0\r\n' "$win"
    printf 'killcmd="%s\\vyx_sleeper.exe" 0 0\r\n' "$win"
    printf 'maxtimeout=20\r\nstarttime=30\r\n'
    printf 'debuglog="%s\\trace.log"\r\n' "$win"
  } >"$dat"
}
demo_file demo
ctl find-install install "$win" --start demand
check "install for the lookup: 0 (got $rc)" [ "$rc" = 0 ]
demo_file renamed
ctl renamed status "$win"
check "status after servername was renamed: 7, the service found (got $rc)" [ "$rc" = 7 ]
check "  by its binary path, saying so" has "$work/renamed.log" "Service       : demoService (by its binary path: VYXService.dat names renamedService, which is not registered)"
ctl renamed-install install "$win" --start demand
check "install of the renamed file refuses: 3 (got $rc)" [ "$rc" = 3 ]
check "  naming the service already there" has "$work/renamed-install.log" "VYXService.exe is already registered as demoService; VYXService.dat now names renamedService"
reg_query renamed-reg "$services\\renamedService"
check "  and registers no second service" [ "$rc" != 0 ]
printf '\377\376s\000t\000' >"$dat"
ctl utf16 status "$win"
check "status of a UTF-16 file: 7, the service found (got $rc)" [ "$rc" = 7 ]
check "  says what is wrong with the file" has "$work/utf16.log" "VYXService.dat is UTF-16 (little-endian byte-order mark), not 8-bit text"
check "  finds the service by its binary path" has "$work/utf16.log" "demoService (by its binary path, as VYXService.dat gives no name)"
check "  and shows the defaults as defaults" has "$work/utf16.log" "Start time    : 30 (the default; nothing learned is kept)"
ctl utf16-remove remove "$win"
check "remove with a UTF-16 file: 0 (got $rc)" [ "$rc" = 0 ]
check "  says what is wrong with the file" has "$work/utf16-remove.log" "is UTF-16 (little-endian byte-order mark)"
reg_query utf16-gone "$services\\demoService"
check "  and the service is gone" [ "$rc" != 0 ]

# A registration by the program's short (8.3) name is found by its long one.
printf '@for %%%%I in ("%s\\VYXService.exe") do @echo %%%%~sI\r\n' "$win" >"$WINEPREFIX/drive_c/short.bat"
wine cmd /c 'C:\short.bat' >"$work/short.raw" 2>&1 </dev/null
short=$(tr -d '\r' <"$work/short.raw" | grep -E '^[A-Z]:' | tail -n 1)
check "Wine gives a short name for VYXService.exe ($short)" [ -n "$short" ]
check "sc create with the short name" svc_sc "$work" create shortService binPath= "$short"
demo_file demo
ctl short status "$win"
check "status finds the service registered by its short name: 7 (got $rc)" [ "$rc" = 7 ]
check "  by its binary path" has "$work/short.log" "Service       : shortService (by its binary path"
check "sc delete" svc_sc "$work" delete shortService

# A start command that fails: status exits 8, from the event log where it
# gives this run's entries back, else from the trace.
rm -f "$app/trace.log"
demo_file demo "\"$win\\missing.exe\" 0"
ctl failing-install install "$win" --start demand --force
check "install of a start command that cannot start (--force): 0 (got $rc)" [ "$rc" = 0 ]
check "sc start" svc_sc "$work" start demoService
check "the service reports RUNNING" svc_wait_state "$work" demoService 4 120
check "the failed launch is traced" svc_wait_text "$app/trace.log" "CreateProcess failed w/err" 120
WINEDEBUG=fixme+eventlog,trace+eventlog ctl failed status "$win"
check "status after the failed start: 8 (got $rc)" [ "$rc" = 8 ]
check "  says the start command failed" grep -qE '^Start command : FAILED (at|in this run)' "$work/failed.log"
# What Wine's event log gave back, for the record.
grep -E 'ReadEventLog|OpenEventLog|GetProcessTimes|^Start command|^Service said|^note:|^State' "$work/failed.log" | sed 's/^/  wine: /'
check "sc stop" svc_sc "$work" stop demoService
check "the service stops" svc_wait_state "$work" demoService 1 120
ctl failing-remove remove "$win"
check "  and is removed (got $rc)" [ "$rc" = 0 ]

# A start command that ends with exit code 64: the service traces it
# ("startcmd ended with exit code 64"; Wine's event log gives nothing back),
# and status exits 8.
rm -f "$app/trace.log"
demo_file demo "\"$win\\vyx_sleeper.exe\" 200 64"
ctl ended-install install "$win" --start demand
check "install of a start command that ends with 64: 0 (got $rc)" [ "$rc" = 0 ]
check "sc start" svc_sc "$work" start demoService
check "the service reports RUNNING" svc_wait_state "$work" demoService 4 120
check "the start command's end is traced" svc_wait_text "$app/trace.log" "Exiting vyxService::startVYX" 120
ctl ended status "$win"
check "  the trace names the exit code" has "$app/trace.log" "startcmd ended with exit code 64"
check "status after a start command that ended with 64: 8 (got $rc)" [ "$rc" = 8 ]
check "  says so" has "$work/ended.log" "startcmd ended with exit code 64"
check "sc stop" svc_sc "$work" stop demoService
check "the service stops" svc_wait_state "$work" demoService 1 120
ctl ended-remove remove "$win"
check "  and is removed (got $rc)" [ "$rc" = 0 ]

# A copy of the folder keeps its servername: remove, status and install in
# the copy leave the first folder's service, running, as it is (exit 9).
demo_file demo
ctl copy-install install "$win" --start demand
check "install of the first folder: 0 (got $rc)" [ "$rc" = 0 ]
check "sc start" svc_sc "$work" start demoService
check "  the service reports RUNNING" svc_wait_state "$work" demoService 4 120
wcopy='C:\Program Files\vyx copy'
copy="$WINEPREFIX/drive_c/Program Files/vyx copy"
mkdir -p "$copy"
cp "$app/vyxctl.exe" "$app/VYXService.exe" "$app/vyx_sleeper.exe" "$app/VYXService.dat" "$copy/"
for verb in remove status install preshutdown; do
  wine "$wcopy\\vyxctl.exe" $verb "$wcopy" >"$work/copy-$verb.raw" 2>&1 </dev/null
  rc=$?
  tr -d '\r' <"$work/copy-$verb.raw" >"$work/copy-$verb.log"
  ran "copy-$verb" "$rc"
  check "$verb in the copy: 9 (got $rc)" [ "$rc" = 9 ]
  check "  names the other program" has "$work/copy-$verb.log" "demoService is registered for another program: \"$win\\VYXService.exe\" (this folder's is $wcopy\\VYXService.exe)"
  check "  advises a servername of the copy's own" has "$work/copy-$verb.log" "install \"$wcopy\" --servername NEW"
  check "  and the first folder's service still runs" svc_wait_state "$work" demoService 4 5
done
reg_query copy-reg "$services\\demoService"
check "  registered as it was" grep -qF "\"$win\\VYXService.exe\"" "$work/copy-reg.log"

# A service in a drive root is its folder's own: found, and removed.
root="$WINEPREFIX/drive_c"
cp "$app/VYXService.exe" "$app/vyx_sleeper.exe" "$root/"
printf 'servername=root\r\nstartcmd="C:\\vyx_sleeper.exe" 0 0\r\nstopcmd="C:\\vyx_sleeper.exe" 0 0\r\nkillcmd="C:\\vyx_sleeper.exe" 0 0\r\n' >"$root/VYXService.dat"
ctl root-install install 'C:\' --start demand
check "install in the drive root C:\\: 0 (got $rc)" [ "$rc" = 0 ]
ctl root-status status 'C:\'
check "  status finds it as its own: 7 (got $rc)" [ "$rc" = 7 ]
check "  by the name, registered for this program" has "$work/root-status.log" "Service       : rootService (by the name VYXService.dat gives)"
ctl root-remove remove 'C:\'
check "  and remove removes it: 0 (got $rc)" [ "$rc" = 0 ]
rm -f "$root/VYXService.exe" "$root/vyx_sleeper.exe" "$root/VYXService.dat"

# The service's process killed: Wine's manager still says RUNNING, and the
# stop fails (error 232); remove says the process is gone and removes the
# registration.
ctl killed-status status "$win"
pid=$(sed -nE 's/^State +: RUNNING, process id ([0-9]+).*/\1/p' "$work/killed-status.log")
check "the service runs, process id $pid" [ -n "$pid" ]
wine taskkill /f /pid "$pid" >"$work/taskkill.log" 2>&1 </dev/null
echo "  wine: after taskkill /f, sc query gives state $(svc_state "$work" demoService) (4: RUNNING)"
ctl killed-gone status "$win"
check "status of the killed service: 7, not running (got $rc)" [ "$rc" = 7 ]
check "  says its process is gone" has "$work/killed-gone.log" "demoService's process (id $pid) is gone, though the service manager still says RUNNING"
ctl killed remove "$win"
check "remove of the killed service: 0 (got $rc)" [ "$rc" = 0 ]
check "  says its process is gone" has "$work/killed.log" "demoService's process (id $pid) is gone, though the service manager still says"
grep -F "is gone" "$work/killed.log" | sed 's/^/  wine: /'
reg_query killed-reg "$services\\demoService"
check "  and the registration is gone" [ "$rc" != 0 ]
# The outcome of each start and stop, as status tells it in both forms; every
# --json output valid against its schema. life_file START STOP KILL [MORE]:
# the demo server with those command lines, maxtimeout 20 unless MORE sets it.
life_file() {
  {
    printf 'servername=demo\r\nstartcmd=%s\r\nstopcmd=%s\r\nkillcmd=%s\r\n' "$1" "$2" "$3"
    printf '%s\r\nstarttime=30\r\n' "${4:-maxtimeout=20}"
    printf 'debuglog="%s\\trace.log"\r\n' "$win"
  } >"$dat"
}
# ctl_json NAME SCHEMA ARGS... -- FACTS...: vyxctl.exe ARGS with standard
# output alone in $work/NAME.json, checked against docs/schemas/SCHEMA with
# the facts (json_check.py); $rc is vyxctl's exit code, $json_rc the check's.
ctl_json() {
  local name=$1 schema=$2 args=()
  shift 2
  while [ "$#" -gt 0 ] && [ "$1" != -- ]; do args+=("$1"); shift; done
  shift
  wine "$win\\vyxctl.exe" "${args[@]}" >"$work/$name.json" 2>"$work/$name.err" </dev/null
  rc=$?
  cat "$work/$name.json" "$work/$name.err" >"$work/$name.log"
  ran "$name" "$rc"
  python3 "$here/json_check.py" "$here/../../docs/schemas/$schema" "$work/$name.json" "$@" 2>"$work/$name.why"
  json_rc=$?
  [ "$json_rc" = 0 ] || sed 's/^/  json: /' "$work/$name.why" | head -n 200
}
# quiet_err FILE: FILE holds nothing but Wine's fixme lines.
quiet_err() { ! grep -v -e ':fixme:' -e '^fixme:' "$1" | grep -q .; }
# run_life NAME: installs the file's service, starts it, waits for its start
# command's end, stops it, and waits for STOPPED.
sleeper="\"$win\\vyx_sleeper.exe\""
run_life() {
  rm -f "$app/trace.log"
  ctl "$1-install" install "$win" --start demand --force
  check "$1: installed (got $rc)" [ "$rc" = 0 ]
  check "$1: sc start" svc_sc "$work" start demoService
  check "$1: RUNNING" svc_wait_state "$work" demoService 4 120
  check "$1: the start command's end is traced" svc_wait_text "$app/trace.log" "Exiting vyxService::startVYX" 120
  # What went wrong with a command, for the record.
  tr -d '\r' <"$app/trace.log" | grep -E 'ended with exit code|CreateProcess failed' | sed "s/^/  $1 trace: /"
}
end_life() {
  check "$1: sc stop" svc_sc "$work" stop demoService
  check "$1: STOPPED" svc_wait_state "$work" demoService 1 120
}

life_file "$sleeper 1500 0" "$sleeper 500 0" "$sleeper 0 0"
run_life graceful
ctl_json graceful-running vyxctl-status.schema.json status --json "$win" -- state=RUNNING lastStart.outcome=ok exitCode=0 \
  settings.starttime.value=30 lastStart.from="trace file"
check "status --json while running: 0 (got $rc), valid and as told" [ "$rc" = 0 -a "$json_rc" = 0 ]
ctl graceful-text status "$win"
check "  the text form says what this run learned" grep -qE '^Start time +: 30 \(learned, kept in VYXService.dat\); this run learned [0-9]+ \(trace file\), written to VYXService.dat at the stop$' "$work/graceful-text.log"
learned=$(tr -d '\r' <"$app/trace.log" | sed -nE 's/^Updating time value 30 to ([0-9]+)$/\1/p' | tail -n 1)
check "  the value the trace says was learned (${learned:-none})" grep -qE "\"learnedThisRun\": ${learned:-none},?"$'\r'"?$" "$work/graceful-running.json"
end_life graceful
ctl_json graceful-stopped vyxctl-status.schema.json status --json "$win" -- state=STOPPED exitCode=7 lastStop.outcome=graceful lastStop.limit=20
check "after a graceful stop: 7 (got $rc), lastStop graceful" [ "$rc" = 7 -a "$json_rc" = 0 ]
check "  with its seconds" grep -qE '"seconds": [0-9]+,' "$work/graceful-stopped.json"
check "  and the file holds what the start learned" grep -qE "^starttime=${learned:-none}"$'\r'"?$" "$dat"
# Started again, the last stop keeps its outcome; its time is not known (a
# stop writes no event-log entry of its end, and Wine's event log gives
# nothing back): what status gave, and what Wine said, are shown for the record.
check "graceful again: sc start" svc_sc "$work" start demoService
check "graceful again: RUNNING" svc_wait_state "$work" demoService 4 120
WINEDEBUG=fixme+eventlog ctl_json graceful-again vyxctl-status.schema.json status --json "$win" -- state=RUNNING lastStop.outcome=graceful
check "running again: valid, the last stop still graceful" [ "$json_rc" = 0 ]
sed -n '/"lastStop"/,/}/p' "$work/graceful-again.json" | grep -E '"(at|from)"' | tr -d '\r' | sed 's/^ */  wine: lastStop./'
grep -E 'ReadEventLog|OpenEventLog' "$work/graceful-again.err" | tr -d '\r' | sort -u | sed 's/^/  wine: /'
end_life graceful-again
ctl graceful-remove remove "$win"

life_file "$sleeper 200 64" "$sleeper 200 0" "$sleeper 0 0"
run_life start64
ctl_json start64 vyxctl-status.schema.json status --json "$win" -- exitCode=8 lastStart.outcome=failed lastStart.exitCode=64
check "after a start command that ended with 64: 8 (got $rc), lastStart failed with 64" [ "$rc" = 8 -a "$json_rc" = 0 ]
end_life start64
ctl start64-remove remove "$win"

life_file "$sleeper 200 0" "$sleeper 200 3" "\"$win\\nowhere\\kill.exe\""
run_life stop3
end_life stop3
ctl_json stop3 vyxctl-status.schema.json status --json "$win" -- exitCode=7 lastStop.outcome=failed lastStop.exitCode=3 \
  lastStop.message="stopcmd ended with exit code 3"
check "after a stop command that ended with 3: lastStop failed with 3 (got $rc)" [ "$rc" = 7 -a "$json_rc" = 0 ]
check "  and the kill command's launch failure" grep -qF '"killFailure": "killcmd could not be started: CreateProcess failed w/err' "$work/stop3.json"
ctl stop3-text status "$win"
check "  the text form says both" has "$work/stop3-text.log" "Last stop     : FAILED: stopcmd ended with exit code 3"
check "    (the kill command)" has "$work/stop3-text.log" "                kill command: killcmd could not be started"
ctl stop3-remove remove "$win"

life_file "$sleeper 200 0" "$sleeper 8000 0" "$sleeper 0 0" $'maxtimeout=2\r\nincrementval=10'
run_life outlasted
end_life outlasted
ctl_json outlasted vyxctl-status.schema.json status --json "$win" -- exitCode=7 lastStop.outcome=outlasted lastStop.limit=2 lastStop.raisedTo=12
check "after a stop that outlasted maxtimeout 2: outlasted with limit 2 (got $rc)" [ "$rc" = 7 -a "$json_rc" = 0 ]
check "  and the file holds maxtimeout=12" has "$dat" "maxtimeout=12"
ctl outlasted-remove remove "$win"

# A service that runs on a file it cannot read as text runs with no start
# command: status exits 10 in both forms, never 0.
life_file "$sleeper 200 0" "$sleeper 200 0" "$sleeper 0 0"
ctl utf16-running-install install "$win" --start demand
check "install for the UTF-16 run: 0 (got $rc)" [ "$rc" = 0 ]
printf '\377\376s\000t\000' >"$dat"
check "sc start on a UTF-16 VYXService.dat" svc_sc "$work" start demoService
check "  RUNNING" svc_wait_state "$work" demoService 4 120
ctl utf16-running status "$win"
check "  status: 10 (got $rc)" [ "$rc" = 10 ]
check "    saying it runs with no start command" has "$work/utf16-running.log" "error: the service runs on its defaults, with no start command"
ctl_json utf16-running-json vyxctl-status.schema.json status --json "$win" -- exitCode=10 state=RUNNING properties.read=notText
check "  status --json: 10 (got $rc), valid" [ "$rc" = 10 -a "$json_rc" = 0 ]
end_life utf16-running
ctl utf16-running-remove remove "$win"

# check --json: the same exit code as the text form, valid, with a fix.
printf 'servername=demo\r\nstartcmd=%s\\vyx_sleeper.exe 1500 0\r\nstratcmd=x\r\n' "$win" >"$dat"
ctl check-text check "$win"
text_rc=$rc
ctl_json check-json vyxctl-check.schema.json check --json "$win" -- exitCode=2
check "check --json: the text form's exit code ($text_rc, got $rc), valid" [ "$rc" = "$text_rc" -a "$json_rc" = 0 ]
check "  the quoted line to write as the fix of the startcmd line" grep -qF '"fix": "startcmd=\"C:\\Program Files\\vyx app\\vyx_sleeper.exe\" 1500 0"' "$work/check-json.json"
check "  and nothing but Wine's own notes on standard error" quiet_err "$work/check-json.err"
# A byte that is not UTF-8 is the ANSI code page's (Wine's here: 1252, where 0x80 is the euro sign).
printf 'servername=demo\r\nstartcmd=x\200.exe\r\n' >"$dat"
ctl_json check-ansi vyxctl-check.schema.json check --json "$win" -- 'properties.startcmd="x\u20ac.exe"'
check "check --json reads a byte that is not UTF-8 in the ANSI code page, valid" [ "$json_rc" = 0 ]
cp "$work/dat.good" "$dat"

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
