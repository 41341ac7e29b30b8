#!/usr/bin/env bash
# Prefixes made from one template (scripts/lib/wine.sh) are prefixes of their
# own: two of them run at once; what one writes
# (a registry value, a file under drive_c/windows) reaches neither the
# template nor the other; Wine's DLL stores are shared, not copied, and
# read-only, and a write into them from a prefix (one that root's rights let
# through) fails the prefix's end, naming the file, while a prefix that only
# ran programs leaves them as they were; and a prefix that cannot run a
# program is booted afresh once, then refused, saying why.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../scripts/lib/wine.sh"
. "$here/../service/wine_service_lib.sh" # check

work=$(mktemp -d "${TMPDIR:-/tmp}/vyx-wine-prefix.XXXXXX") || { echo "FAIL: no work folder"; exit 1; }
export TMPDIR="$work"
unset WINEPREFIX VYX_WINE_TEMPLATE
a="" b=""
cleanup() {
  for p in "$a" "$b"; do [ -z "$p" ] || WINEPREFIX="$p" wineserver -k >/dev/null 2>&1; done
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
query() { # query PREFIX: HKCU\Software\VyxProbe as reg prints it
  WINEPREFIX="$1" wine reg query 'HKCU\Software\VyxProbe' /v where >"$work/query.log" 2>&1 </dev/null
  tr -d '\r' <"$work/query.log"
}

check "the template boots" wine_template_up
template=${VYX_WINE_TEMPLATE:-/nonexistent}
registry_before=$(cat "$template"/*.reg | md5sum)
check "a first prefix from the template" wine_up "$work/a"
a=$WINEPREFIX
unset WINEPREFIX
check "a second prefix from the template, the first still running" wine_up "$work/b"
b=$WINEPREFIX
unset WINEPREFIX

own_kb=$(du -sk "$template" "$a" | tail -n 1 | cut -f 1)
check "the first prefix shares Wine's DLLs: ${own_kb} KiB of its own" test "$own_kb" -lt 102400
WINEPREFIX="$a" wine reg add 'HKCU\Software\VyxProbe' /v where /d first /f >/dev/null 2>&1 </dev/null
printf 'written by a\r\n' >"$a/drive_c/windows/win.ini"
WINEPREFIX="$b" wine reg add 'HKCU\Software\VyxProbe' /v where /d second /f >/dev/null 2>&1 </dev/null
check "the first prefix keeps its own value" grep -q 'where.*first' <(query "$a")
check "the second prefix keeps its own value" grep -q 'where.*second' <(query "$b")
WINEPREFIX="$a" wineserver -k >/dev/null 2>&1
WINEPREFIX="$b" wineserver -k >/dev/null 2>&1
check "the template's registry is as it was" test "$(cat "$template"/*.reg | md5sum)" = "$registry_before"
check "the template's win.ini is not the first prefix's" test "$(head -c 12 "$template/drive_c/windows/win.ini")" != "written by a"
check "the second prefix's win.ini is not the first prefix's" test "$(head -c 12 "$b/drive_c/windows/win.ini")" != "written by a"

# The shared stores are read-only; a prefix that ran programs (the registry
# tool, cmd, the service manager) wrote nothing there. A write that gets
# through (root writes through a read-only file) fails the prefix's end.
services='drive_c/windows/system32/drivers/etc/services'
check "Wine's shared files are read-only in a prefix" test -z "$(find "$a/drive_c/windows/system32" \
  "$a/drive_c/windows/syswow64" -type f -perm /222 -print -quit)"
(WINEPREFIX="$b" wine_down) 2>"$work/down-b.log"
check "a prefix that ran programs ends with the shared files as they were" test $? -eq 0
WINEPREFIX="$a" wine cmd /c 'echo vyx>>C:\windows\system32\drivers\etc\services' >"$work/write.log" 2>&1 </dev/null
if [ "$(tail -c 5 "$template/$services" | tr -d '\r\n')" = vyx ]; then # written through: root's rights
  (WINEPREFIX="$a" wine_down) 2>"$work/down-a.log"
  check "a write into a shared file fails the prefix's end" test $? -ne 0
  check "naming the file" grep -q "system32/drivers/etc/services" "$work/down-a.log"
else
  check "a write into a shared file is refused: the shared files are as they were" wine_shared_unchanged "$template"
fi

# A prefix that cannot load kernel32 (as a full disk leaves one) is booted
# afresh once, the reason said; when that boot fails too, it is refused.
mkdir -p "$work/broken-template"
cp -a --link "$template/." "$work/broken-template/"
for width in system32 syswow64; do
  rm -f "$work/broken-template/drive_c/windows/$width/kernel32.dll"
  : >"$work/broken-template/drive_c/windows/$width/kernel32.dll"
done
VYX_WINE_TEMPLATE="$work/broken-template" wine_up "$work/again" >"$work/again.log" 2>&1
status=$?
a="$work/again" # ended with the others
check "a prefix that cannot load kernel32 is booted afresh and runs" test "$status" -eq 0
check "what was wrong with it is said" grep -q "cannot be used: cmd does not run in it" "$work/again.log"
check "and the free space" grep -q "free space where the prefix is" "$work/again.log"
WINEPREFIX="$work/again" wineserver -k >/dev/null 2>&1
mkdir -p "$work/bin"
printf '#!/bin/sh\necho "wineboot: no space left on device"\nexit 1\n' >"$work/bin/wineboot"
chmod +x "$work/bin/wineboot"
PATH="$work/bin:$PATH" VYX_WINE_TEMPLATE="$work/broken-template" wine_up "$work/refused" >"$work/refused.log" 2>&1
status=$?
b="$work/refused"
check "a prefix that cannot be booted either is refused" test "$status" -ne 0
check "the refusal says why" grep -q "cannot be used: wineboot -i failed" "$work/refused.log"
check "with what the boot printed" grep -q "no space left on device" "$work/refused.log"

[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "all passed"
