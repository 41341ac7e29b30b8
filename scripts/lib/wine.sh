# Wine prefix life cycle shared by the test, demo and benchmark scripts.
#
# A service lives only while its prefix's wineserver lives, and a prefix has
# one server at a time, so a run makes its own prefix, keeps one persistent
# server for the whole run and starts the service control manager once.
# Wine's output always goes to files: services inherit the standard handles
# of whoever started them and would keep a pipe open forever.

# wine_up [DIR]: make and start a prefix; exports WINEPREFIX.
wine_up() {
  local dir="${1:-}"
  if [ -z "$dir" ]; then dir="$(mktemp -d "${TMPDIR:-/tmp}/vyx-wine.XXXXXX")" || return 1; fi
  mkdir -p "$dir" || return 1
  export WINEPREFIX="$dir"
  export WINEDEBUG="${WINEDEBUG:--all}"
  export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
  wineboot -i >"$dir.boot.log" 2>&1 </dev/null || { cat "$dir.boot.log" >&2; return 1; }
  wineserver -w
  wineserver -p
  wine sc query >"$dir.scm.log" 2>&1 </dev/null || true
}

# wine_down: end the prefix's server and everything running in it.
wine_down() {
  [ -n "${WINEPREFIX:-}" ] || return 0
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX" "$WINEPREFIX.boot.log" "$WINEPREFIX.scm.log"
  unset WINEPREFIX
}
