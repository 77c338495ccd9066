#!/bin/sh
# usage: instalacia.sh CMAKE BUILD_DIR
set -eu
cmake=$1
build=$2
ciel=$(mktemp -d /tmp/tarvenida-instalacia.XXXXXX)
trap 'rm -rf "$ciel"' EXIT
zlyhaj() { echo "ZLYHALO $*"; exit 1; }

"$cmake" --install "$build" --prefix "$ciel" >/dev/null
[ -x "$ciel/bin/tarvenida" ] || zlyhaj "bin/tarvenida"
[ -f "$ciel/share/applications/com.tarvenida.app.desktop" ] || zlyhaj "com.tarvenida.app.desktop"
for v in 16 22 24 32 48 64 128 256 512; do
  f=$ciel/share/icons/hicolor/${v}x${v}/apps/com.tarvenida.app.png
  [ -f "$f" ] || zlyhaj "chýba ${v}x${v}/apps/com.tarvenida.app.png"
  # Width and height from the PNG header: bytes 16 to 23, big-endian.
  hlavicka=$(od -An -tx1 -j1 -N3 "$f" | tr -d ' \n')
  [ "$hlavicka" = 504e47 ] || zlyhaj "${v}x${v} nie je PNG"
  rozmer=$(od -An -tu1 -j16 -N8 "$f" | awk '{ print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4 "x" $5 * 16777216 + $6 * 65536 + $7 * 256 + $8 }')
  [ "$rozmer" = "${v}x${v}" ] || zlyhaj "${v}x${v}/apps/com.tarvenida.app.png má $rozmer"
done
echo "inštalácia: program, .desktop a ikony 16–512"
