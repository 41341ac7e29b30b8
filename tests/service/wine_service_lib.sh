# Helpers for running VYXService.exe under Wine's service control manager,
# shared by the end-to-end test, scripts/demo and the benchmark. They expect
# WINEPREFIX to name a prefix that scripts/lib/wine.sh's wine_up started.
# Every Wine command's output goes to a file, never through a pipe.

# svc_session NAME: a private prefix for the calling test alone (whatever
# WINEPREFIX it inherited), under a work folder $work; both are ended and
# removed when the test exits, and the test fails when the files its prefix
# shares with others were written meanwhile (wine_down says which). Resets the
# failure count that check keeps.
svc_session() {
  unset WINEPREFIX
  work=$(mktemp -d "${TMPDIR:-/tmp}/vyx-$1.XXXXXX") || { echo "FAIL: no work folder in ${TMPDIR:-/tmp}"; exit 1; }
  trap 'svc_exit=$?; wine_down || { echo "FAIL: Wine files shared with other prefixes were written while this test ran"; svc_exit=1; }; rm -rf "$work"; exit "$svc_exit"' EXIT
  wine_up "$work/prefix" || { echo "FAIL: no Wine prefix"; exit 1; }
  failures=0
}

# check DESCRIPTION COMMAND...: runs the command and counts a failure; the
# passing checks are printed too unless SVC_QUIET is set.
check() {
  if "${@:2}"; then
    [ -n "${SVC_QUIET:-}" ] || echo "ok:   $1"
  else
    echo "FAIL: $1"
    failures=$((failures + 1))
    # A test may say more about a failure than its one line (a failure seen once is kept this way).
    ! declare -F svc_on_failure >/dev/null || svc_on_failure
  fi
}
# has FILE TEXT / lacks FILE TEXT / count FILE TEXT: whether, whether not, and
# on how many lines, FILE holds TEXT.
has() { grep -qF -- "$2" "$1"; }
lacks() { ! grep -qF -- "$2" "$1"; }
count() { grep -cF -- "$2" "$1" || true; }

# svc_events: the file where the event-log entries of the services show, one
# string of an entry a line: Wine's eventlog channel, written to the standard
# error of the service control manager that wine_up started, once the test has
# exported WINEDEBUG with err+eventlog before svc_session.
svc_events() { echo "$WINEPREFIX.scm.log"; }

# svc_install EXE SLEEPER: copies both into C:\vyx of the prefix; prints that folder.
svc_install() {
  local app="$WINEPREFIX/drive_c/vyx"
  mkdir -p "$app"
  cp "$1" "$app/VYXService.exe"
  cp "$2" "$app/vyx_sleeper.exe"
  echo "$app"
}

# svc_properties FILE START_MS STOP_MS [MORE_LINES]: the sample server "demo"
# whose start and stop commands take the given times, tracing into C:\vyx\trace.log.
svc_properties() {
  {
    echo "# sample server: vyx_sleeper stands in for its start, stop and kill commands"
    echo "servername=demo"
    echo "startcmd=C:\\vyx\\vyx_sleeper.exe $2 0"
    echo "stopcmd=C:\\vyx\\vyx_sleeper.exe $3 0"
    echo "killcmd=C:\\vyx\\vyx_sleeper.exe 0 0"
    [ -z "${4:-}" ] || echo "$4"
    echo 'debuglog="C:\vyx\trace.log"'
  } >"$1"
}

# svc_set_line FILE KEY VALUE: replaces the KEY line of a properties file.
svc_set_line() {
  local tmp="$1.new"
  # Through the environment: awk -v would read the backslashes of a Windows path as escapes.
  KEY="$2" VALUE="$3" awk 'index($0, ENVIRON["KEY"] "=") == 1 { print ENVIRON["KEY"] "=" ENVIRON["VALUE"] "\r"; next } { print }' "$1" >"$tmp"
  mv "$tmp" "$1"
}

# svc_sc WORK ARGS...: one `sc` command, its output in WORK/sc.log; its exit status.
svc_sc() {
  local work=$1
  shift
  wine sc "$@" >"$work/sc.log" 2>&1 </dev/null
}

# svc_state WORK NAME: the service's current state number as `sc query` shows it.
svc_state() {
  wine sc query "$2" >"$1/query.log" 2>&1 </dev/null
  sed -nE 's/.*STATE *: *([0-9]+).*/\1/p' "$1/query.log" | head -n 1
}

# svc_wait_state WORK NAME STATE SECONDS: polls until the service is in STATE.
# SECONDS here and below is a limit only a hung process reaches (the tests
# give two minutes): how fast Wine starts a process depends on the machine.
svc_wait_state() {
  local until=$((SECONDS + $4))
  while [ $SECONDS -le $until ]; do
    [ "$(svc_state "$1" "$2")" = "$3" ] && return 0
    sleep 0.2
  done
  return 1
}

# svc_wait_text FILE TEXT SECONDS: polls until FILE holds TEXT.
svc_wait_text() {
  local until=$((SECONDS + $3))
  while [ $SECONDS -le $until ]; do
    grep -qF -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.2
  done
  return 1
}

# svc_text FILE COPY: COPY gets FILE with its carriage returns dropped; prints COPY.
svc_text() {
  tr -d '\r' <"$1" >"$2" 2>/dev/null || : >"$2"
  echo "$2"
}

# svc_console_exit_code WORK: runs the program from a console (not as a
# service) and prints its exit code as cmd sees it.
svc_console_exit_code() {
  wine cmd /c 'C:\vyx\VYXService.exe & echo exit=%ERRORLEVEL%' >"$1/console.log" 2>&1 </dev/null
  tr -d '\r' <"$1/console.log" | sed -n 's/^exit=//p' | tail -n 1
}
