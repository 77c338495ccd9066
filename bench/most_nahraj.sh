#!/usr/bin/env bash
# Claude's single-file uploads in turn: 1,000 files of 1 KiB, each by one `ftp_nahraj` call from
# the official MCP client through `tarvenida --mcp` and the bridge of a running test host, to the
# run's sshd, against OpenSSH `sftp` putting the same files in one batch (`sftp -b`, a whole
# process: start, login, the puts, exit), alternating in each round (bench/most_nahraj.mjs
# drives the calls). Every call that changes something writes its journal record before it
# acts and its outcome after; this row shows what a call costs with them. A figure to watch: no
# goal yet. Every file is checked on the server's disk, size and content, after each run.
#   TARVENIDA_BENCH_SUBOROV_NAHRAJ  files, one call each (1000)
#   TARVENIDA_BENCH_PREDOSLY        another build folder (one of an earlier commit, its
#                                   tarvenida and tarvenida-testhost built): measured the same
#                                   way in the same rounds, in a row of its own against this one
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/meranie.bash
. bench/ini_klienti.bash
APP=${TARVENIDA_BENCH_APP:?run through ./scripts/bench}
N=${TARVENIDA_BENCH_SUBOROV_NAHRAJ:-1000}
PREDOSLY=${TARVENIDA_BENCH_PREDOSLY:-}
[ -d tests/mcp-sdk/node_modules ] || { echo "tests/mcp-sdk/node_modules is missing: run ./scripts/setup" >&2; exit 1; }

SD="$TARVENIDA_SFTP_HOME/tarvenida-bench-most-nahraj-$$"
# The driver stops its test hosts when its input ends; killed only when it doesn't.
zastav_nase() {
  [ -n "${NASE_PID:-}" ] || return 0
  [ -n "${NAHRAJ[1]:-}" ] && eval "exec ${NAHRAJ[1]}>&-"
  for _ in $(seq 300); do kill -0 "$NASE_PID" 2>/dev/null || break; sleep 0.1; done
  kill "$NASE_PID" 2>/dev/null || true
  NASE_PID=
}
uprac() {
  zastav_nase
  rm -rf "$SD"
}
trap uprac EXIT
mkdir -p "$SD"; chown "$SU": "$SD"

# The same seeded files for every participant.
ZDROJ=$T/subory
python3 - "$ZDROJ" "$N" <<'PY'
import os, random, sys
koren, n = sys.argv[1], int(sys.argv[2])
r = random.Random(20261216)
os.makedirs(koren)
for i in range(n):
    with open(os.path.join(koren, f'subor-{i:04d}.html'), 'wb') as f:
        f.write(r.randbytes(1024))
PY
BAJTOV=$((N * 1024))

M="SFTP $N files of 1 KiB, one ftp_nahraj call each"
MP="SFTP $N files of 1 KiB, one ftp_nahraj call each, against the earlier build"
NASE=(Tarvenida="$APP")
[ -n "$PREDOSLY" ] && NASE+=(predosly="$PREDOSLY")
coproc NAHRAJ { exec node bench/most_nahraj.mjs "$ZDROJ" "$SD" "${NASE[@]}" 2>>"$BENCH_LOG"; }
NASE_PID=$NAHRAJ_PID
read -r pripravene <&"${NAHRAJ[0]}" && [ "$pripravene" = pripravene ] || { echo "bench: bench/most_nahraj.mjs did not start" >&2; exit 1; }

# The uploaded folder holds exactly the source's files, byte for byte.
over() {  # WHO FOLDER
  if ! diff -rq "$ZDROJ" "$2" >&2; then
    echo "bench: $1 uploaded a different folder: $(find "$2" -type f 2>/dev/null | wc -l) files" >&2
    return 1
  fi
  [ "$(find "$2" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')" = "$BAJTOV" ]
}

jedno_kolo=0
nahraj() {  # WHO
  local d="$SD/kolo-$jedno_kolo-$1" stav sek mib p50 ok=0
  jedno_kolo=$((jedno_kolo + 1))
  mkdir "$d"; chown "$SU": "$d"
  case "$1" in
    OpenSSH-sftp) zmeraj "$M" "$1" "$N" files openssh "cd $d
lcd $ZDROJ
put *" || ok=1 ;;
    *) printf '%s\t%s\n' "$1" "$(basename "$d")" >&"${NAHRAJ[1]}"
       IFS=$'\t' read -r stav sek mib p50 <&"${NAHRAJ[0]}" || { echo "bench: bench/most_nahraj.mjs ended" >&2; return 1; }
       if [ "$stav" != ok ]; then echo "bench: $1 failed: $sek" >&2; return 1; fi
       echo "bench: $1: $N calls in $sek s, median call $p50 ms" >&2
       case "$1" in
         Tarvenida) printf 'meranie\t%s\t%s\t%s\t%s\t%s\t%s\n' "$M" Tarvenida "$sek" "$mib" "$N" files
                    [ -n "$PREDOSLY" ] && printf 'meranie\t%s\t%s\t%s\t%s\t%s\t%s\n' "$MP" Tarvenida "$sek" "$mib" "$N" files ;;
         predosly) printf 'meranie\t%s\t%s\t%s\t%s\t%s\t%s\n' "$MP" "earlier build" "$sek" "$mib" "$N" files ;;
       esac ;;
  esac
  [ "$ok" = 0 ] || return 1
  over "$1" "$d" || return 1
  rm -rf "${d:?}"
}

ucastnici=(Tarvenida OpenSSH-sftp)
[ -n "$PREDOSLY" ] && ucastnici=(Tarvenida predosly OpenSSH-sftp)
chyby=0
for kolo in $(seq "$KOL"); do
  echo "bench: round $kolo of $KOL" >&2
  poradie=("${ucastnici[@]}")
  [ $((kolo % 2)) = 0 ] && mapfile -t poradie < <(printf '%s\n' "${ucastnici[@]}" | tac)
  for kto in "${poradie[@]}"; do nahraj "$kto" || chyby=$((chyby + 1)); done
done
zastav_nase
[ "$chyby" = 0 ] || { echo "bench: $chyby runs failed" >&2; exit 1; }
