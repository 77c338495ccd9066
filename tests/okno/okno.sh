#!/usr/bin/env bash
# Runs the window check program under the test X server (started by xvfb-run around this
# script), then looks at the window from outside: title, class, size and minimum size as
# the X server has them, and the screenshot the program took.
# usage: okno.sh PROGRAM SCREENSHOT.png
set -uo pipefail
program=$1
snimka=$2
domov=$(mktemp -d /tmp/tarvenida-okno.XXXXXX)
log=$domov/okno.log
# The data folder, with the page's website data in it, follows XDG_DATA_HOME; a folder of
# this test's own keeps it apart from the other window test running beside it (two WebKits
# on one local storage lose writes) and from an earlier attempt. Outside the home folder,
# whose listing the program checks.
xdg=$(mktemp -d /tmp/tarvenida-okno-xdg.XXXXXX)
export XDG_DATA_HOME=$xdg/data XDG_CACHE_HOME=$xdg/cache
trap 'kill "$pid" 2>/dev/null; rm -rf "$domov" "$xdg"' EXIT

zlyhaj() { echo "ZLYHALO $*"; cat "$log"; exit 1; }

# Starts the window program and waits until its checks ran.
spusti() {
  HOME=$domov "$program" "$snimka" > "$log" 2>&1 &
  pid=$!
  for _ in $(seq 1200); do
    grep -q '^PRIPRAVENE' "$log" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if ! grep -q '^PRIPRAVENE' "$log"; then
    kill -0 "$pid" 2>/dev/null && zlyhaj "okno nebolo pripravené do 120 s"
    wait "$pid"
    zlyhaj "program skončil pred koncom kontrol so stavom $?"
  fi
  grep -q '^ZLYHALO' "$log" && zlyhaj "kontrola v okne"
}

# Ends it as the user would; the exit hook must run.
ukonci() {
  kill -TERM "$pid"
  wait "$pid"
  local status=$?
  [ $status -eq 0 ] || zlyhaj "program skončil so stavom $status"
  grep -q '^OK koniec' "$log" || zlyhaj "koniec aplikácie"
}

spusti
grep -q '^OK lokálne úložisko: null$' "$log" || zlyhaj "prvé spustenie má prázdne úložisko"

# The application's own top-level window: GTK also makes small helper windows (the 10x10
# group leader, 1x1 ones for drag and drop) with the same name, so take the largest.
riadok=$(xwininfo -root -tree | grep '"Tarvenida": ("com.tarvenida.app" "Com.tarvenida.app")' |
  awk '{ split($(NF-1), g, /[x+]/); if (g[1] * g[2] > naj) { naj = g[1] * g[2]; r = $0 } } END { print r }')
[ -n "$riadok" ] || zlyhaj "okno s titulkom Tarvenida a triedou com.tarvenida.app"
id=$(echo "$riadok" | awk '{print $1}')
rozmer=$(xwininfo -id "$id" | awk '/Width:/{w=$2} /Height:/{h=$2} END{print w "x" h}')
[ "$rozmer" = "1180x760" ] || zlyhaj "veľkosť okna $rozmer"
xprop -id "$id" WM_NORMAL_HINTS | grep -q 'minimum size: 860 by 560' || zlyhaj "najmenšia veľkosť"
xprop -id "$id" WM_NAME | grep -q '"Tarvenida"' || zlyhaj "titulok"
# The icon at the embedded sizes, for the taskbar and the window switcher, 256 x 256 included
# (GTK's X11 backend would leave that one out). xprop reads the whole property only when told.
ikony=$(xprop -len 4194304 -id "$id" _NET_WM_ICON | grep -o 'Icon ([0-9]* x [0-9]*)' | sort -u | tr '\n' ' ')
for v in 16 22 24 32 48 64 128 256; do
  echo "$ikony" | grep -q "Icon ($v x $v)" || zlyhaj "ikona okna $v x $v (má: ${ikony:-žiadnu})"
done
xprop -id "$id" WM_HINTS | grep -q 'urgency hint bit is set' || zlyhaj "žiadosť o pozornosť"
farby=$(convert "$snimka" -format %k info:)
[ "$farby" -gt 50 ] || zlyhaj "snímka má len $farby farieb"

ukonci
cat "$log"

# A second run with the same home folder finds what the page stored in the first.
spusti
grep -q '^OK lokálne úložisko: "ulozene"$' "$log" || zlyhaj "úložisko stránky neprežilo koniec"
ukonci
echo "okno: 1180x760, najmenej 860x560, snímka $farby farieb"
