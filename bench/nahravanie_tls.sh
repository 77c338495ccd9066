#!/usr/bin/env bash
# Claude's folder upload (ftp_nahraj_balik) of 200 small files to a ProFTPD that takes TLS 1.3
# alone, against the same upload to ProFTPD over TLS 1.2 (this program's client held to TLS 1.2
# through OpenSSL's configuration), in the same run (started by ./scripts/bench). Over TLS 1.3
# every data connection resumes a ticket instead of the control connection's session; the
# goal is that this costs at most twice what TLS 1.2 does. Both sides are bench/nahravanie_bench,
# each call from a closed connection (login included); every upload is compared with the
# local tree afterwards.
#   TARVENIDA_BENCH_SUBOROV_TLS  files of the tree (200)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/meranie.bash
. bench/ini_klienti.bash

N=${TARVENIDA_BENCH_SUBOROV_TLS:-200}
BIN=${TARVENIDA_BENCH_BIN:?run through ./scripts/bench}
MENO="tarvenida-bench-nahravanie-tls-$$"
FD="$TARVENIDA_FTP_HOME/$MENO"
uprac() {
  exec 5>&- 7>&- || true
  [ -n "${TLS13_PID:-}" ] && kill "$TLS13_PID" 2>/dev/null || true
  [ -n "${TLS12_PID:-}" ] && kill "$TLS12_PID" 2>/dev/null || true
  rm -rf "$FD"
}
trap uprac EXIT

ZDROJ=$T/www
python3 - "$ZDROJ" "$N" <<'PY'
import os, random, sys
koren, n = sys.argv[1], int(sys.argv[2])
r = random.Random(20261216)
priecinky = ['', 'css', 'js', 'img', 'img/ikony', 'sablony', 'blog/2025']
for i in range(n):
    p = r.choice(priecinky)
    os.makedirs(os.path.join(koren, p), exist_ok=True)
    with open(os.path.join(koren, p, f'subor-{i:03d}.txt'), 'wb') as f:
        f.write(r.randbytes(r.randint(512, 8192)))
PY
BAJTOV=$(find "$ZDROJ" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
mkdir -p "$FD"; chown "$FU": "$FD"

# Two long-lived processes (bash keeps one coprocess only), each through a pair of pipes.
mkfifo "$T/13.in" "$T/13.out" "$T/12.in" "$T/12.out"
"$BIN/nahravanie_bench" < "$T/13.in" > "$T/13.out" 2>>"$BENCH_LOG" &
TLS13_PID=$!
OPENSSL_CONF="$PWD/tests/ftp_tls12/tls12.cnf" "$BIN/nahravanie_bench" < "$T/12.in" > "$T/12.out" 2>>"$BENCH_LOG" &
TLS12_PID=$!
exec 5>"$T/13.in" 6<"$T/13.out" 7>"$T/12.in" 8<"$T/12.out"

M="FTPS TLS 1.3-only upload $N files"
nahraj() {  # WHO PORT INPUT-FD OUTPUT-FD
  local stav sek mib nahrane bajtov
  rm -rf "${FD:?}/www"
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' ftps "$2" "$FU" "$FP" "$FD" "$ZDROJ" www >&"$3"
  IFS=$'\t' read -r stav sek mib nahrane bajtov <&"$4" || { echo "bench: nahravanie_bench ended" >&2; return 1; }
  if [ "$stav" != ok ] || [ "$nahrane" != "$N" ] || [ "$bajtov" != "$BAJTOV" ]; then
    echo "bench: $1 failed: $stav $sek $nahrane $bajtov" >&2
    return 1
  fi
  diff -rq "$ZDROJ" "$FD/www" >&2 || { echo "bench: $1 uploaded a different tree" >&2; return 1; }
  printf 'meranie\t%s\t%s\t%s\t%s\t%s\t%s\n' "$M" "$1" "$sek" "$mib" "$N" files
}

# The "peer" is this program over TLS 1.2: within twice its time is a ratio of 0.5 or more.
ciel "$M" 0.5 -
chyby=0
for kolo in $(seq "$KOL"); do
  echo "bench: round $kolo of $KOL" >&2
  nahraj Tarvenida "$TARVENIDA_PROFTPD13_PORT" 5 6 || chyby=$((chyby + 1))
  nahraj Tarvenida-TLS1.2 "$TARVENIDA_PROFTPD_PORT" 7 8 || chyby=$((chyby + 1))
done
[ "$chyby" = 0 ] || { echo "bench: $chyby runs failed" >&2; exit 1; }
