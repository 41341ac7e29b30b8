# Wine prefix life cycle shared by the test, demo and benchmark scripts.
#
# A service lives only while its prefix's wineserver lives, and a prefix has
# one server at a time, so a run makes its own prefix, keeps one persistent
# server for the whole run and starts the service control manager once.
# Wine's output always goes to files: services inherit the standard handles
# of whoever started them and would keep a pipe open forever.
#
# A booted prefix holds about 1.3 GB, nearly all of it Wine's own DLLs and
# programs under drive_c/windows, which no test changes. A run that makes many
# prefixes (scripts/test: one per Windows preset, one per end-to-end test, one
# for the packages) boots one template (wine_template_up) and makes each prefix
# from it: those files as hard links to the template's, every other file
# (the registry above all, which wineserver rewrites in place) as a copy of
# its own. A prefix then takes some 32 MB of its own and no boot.
#
# A write into a shared file would reach the template and every prefix made
# from it (Wine's own fake-DLL updates truncate such files in place). So the
# template's shared files are made read-only once it is booted, which makes
# such a write fail at once for an ordinary user; root writes through a
# read-only file, so wine_down also compares them with what they were at boot
# (size and time of last change of each) and fails, naming them, when one
# has changed. A booted prefix of the same Wine writes none of them itself.

# wine_up [DIR]: make and start a prefix; exports WINEPREFIX. A prefix in
# which Wine cannot run a program (a full disk leaves one without its system
# DLLs: every program then fails to load kernel32.dll) is booted afresh once,
# the reason printed; fails, saying why, when that one cannot either.
wine_up() {
  local dir="${1:-}"
  if [ -z "$dir" ]; then dir="$(mktemp -d "${TMPDIR:-/tmp}/vyx-wine.XXXXXX")" || return 1; fi
  mkdir -p "$dir" || return 1
  export WINEPREFIX="$dir"
  export WINEDEBUG="${WINEDEBUG:--all}"
  export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
  wine_start "$dir" "${VYX_WINE_TEMPLATE:-}" && return 0
  echo "wine_up: booting $dir afresh" >&2
  wineserver -k >/dev/null 2>&1
  wineserver -w >/dev/null 2>&1
  find "$dir" -mindepth 1 -delete 2>/dev/null
  rm -f "$dir.template"
  wine_start "$dir" ""
}

# wine_start DIR TEMPLATE: the prefix in DIR made from TEMPLATE (or booted,
# without one), its server and service control manager started, and a check
# that a program runs in it.
wine_start() {
  local dir=$1
  if ! wine_from_template "$dir" "$2"; then
    wineboot -i >"$dir.boot.log" 2>&1 </dev/null || { wine_unusable "$dir" "wineboot -i failed"; return 1; }
    wineserver -w
  fi
  wineserver -p >/dev/null 2>&1 </dev/null # the server would hold our output open for its whole life
  # The service control manager started here keeps this standard error for
  # its life: the tests read the services' event-log entries there.
  wine sc query >"$dir.scm.log" 2>&1 </dev/null || true
  wine cmd /c echo vyx-prefix-ready >"$dir.ready.log" 2>&1 </dev/null
  grep -q vyx-prefix-ready "$dir.ready.log" || { wine_unusable "$dir" "cmd does not run in it"; return 1; }
}

# wine_from_template DIR TEMPLATE: DIR made from TEMPLATE, when there is one
# on the same file system; fails, leaving DIR empty, otherwise. Only the stores
# of Wine's DLLs and programs stay shared; every other file becomes a copy
# of its own, and the name of the template's server folder goes, so that the
# prefix gets a server of its own.
wine_from_template() {
  local dir=$1 from=$2
  [ -n "$from" ] && [ -f "$from/system.reg" ] && [ -d "$from/drive_c/windows/system32" ] || return 1
  if cp -a --link "$from/." "$dir/" 2>"$dir.boot.log" &&
    (cd "$dir" && find . \( -path ./drive_c/windows/system32 -o -path ./drive_c/windows/syswow64 \
      -o -path ./drive_c/windows/winsxs \) -prune -o -type f -print0 |
      xargs -0 -r -I{} cp -a --remove-destination "$from/{}" "{}") 2>>"$dir.boot.log" &&
    rm -f "$dir/wineserver"; then
    [ ! -f "$from.shared" ] || echo "$from" >"$dir.template"
    return 0
  fi
  find "$dir" -mindepth 1 -delete 2>/dev/null
  return 1
}

# wine_unusable DIR WHY: says why the prefix in DIR cannot be used, with what
# the disk holds, on standard error.
wine_unusable() {
  {
    echo "wine_up: the Wine prefix $1 cannot be used: $2"
    for log in "$1.boot.log" "$1.ready.log"; do
      [ ! -s "$log" ] || { echo "--- $log (last lines)"; tail -n 20 "$log"; }
    done
    echo "--- free space where the prefix is"
    df -h "$1" 2>&1 | tail -n 1
    df -i "$1" 2>&1 | tail -n 1
  } >&2
}

# The Wine stores under drive_c/windows that prefixes share with their template.
wine_shared_stores="system32 syswow64 winsxs"

# wine_shared_files DIR: each file of the Wine stores in prefix DIR that
# prefixes share, with its size and time of last change, one a line.
wine_shared_files() {
  # shellcheck disable=SC2086 # the stores' names, one word each
  (cd "$1/drive_c/windows" && find $wine_shared_stores -type f -printf '%s %T@ %p\n' 2>/dev/null | sort -k 3)
}

# wine_shared_unchanged TEMPLATE: whether the template's shared files are as
# they were when it was booted; names those that are not, on standard error.
wine_shared_unchanged() {
  local changed
  changed=$(wine_shared_files "$1" | diff "$1.shared" - | sed -n 's/^> [^ ]* [^ ]* /  /p')
  [ -z "$changed" ] && return 0
  {
    echo "wine_down: files that the prefixes share with the template $1 were written:"
    echo "$changed"
    echo "(a write there reaches the template and every prefix made from it)"
  } >&2
  return 1
}

# wine_down: end the prefix's server and everything running in it, and
# remove it; fails when the files it shared with its template were written.
wine_down() {
  [ -n "${WINEPREFIX:-}" ] || return 0
  local template="" status=0
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  [ ! -f "$WINEPREFIX.template" ] || template=$(cat "$WINEPREFIX.template")
  if [ -n "$template" ] && [ -f "$template.shared" ]; then
    wine_shared_unchanged "$template" || status=1
  fi
  rm -rf "$WINEPREFIX" "$WINEPREFIX.boot.log" "$WINEPREFIX.ready.log" "$WINEPREFIX.scm.log" "$WINEPREFIX.template"
  unset WINEPREFIX
  return "$status"
}

# wine_template_up: boots the template that wine_up makes prefixes from and
# exports VYX_WINE_TEMPLATE; no server runs in it afterwards. Without it
# (it failed, or it was never made), wine_up boots each prefix itself.
wine_template_up() {
  local dir
  dir="$(mktemp -d "${TMPDIR:-/tmp}/vyx-wine-template.XXXXXX")" || return 1
  if WINEPREFIX="$dir" WINEDEBUG="${WINEDEBUG:--all}" WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}" \
    wineboot -i >"$dir.boot.log" 2>&1 </dev/null && WINEPREFIX="$dir" wineserver -w; then
    # shellcheck disable=SC2086 # the stores' names, one word each
    (cd "$dir/drive_c/windows" && find $wine_shared_stores -type f -exec chmod a-w {} +) 2>/dev/null
    wine_shared_files "$dir" >"$dir.shared"
    export VYX_WINE_TEMPLATE="$dir"
    rm -f "$dir.boot.log"
    return 0
  fi
  wine_unusable "$dir" "wineboot -i failed"
  rm -rf "$dir" "$dir.boot.log"
  return 1
}

# wine_template_down: removes the template (the prefixes made from it keep
# their files).
wine_template_down() {
  [ -n "${VYX_WINE_TEMPLATE:-}" ] || return 0
  rm -rf "$VYX_WINE_TEMPLATE" "$VYX_WINE_TEMPLATE.shared"
  unset VYX_WINE_TEMPLATE
}
