#!/usr/bin/env bash
# Claude's folder upload (ftp_nahraj_balik) of a web site's folder, 2,000 files of 1-64 KiB in
# a few dozen subfolders, against the tools a user would pick instead, on the same servers in
# the same run (started by ./scripts/bench): OpenSSH `sftp` (put -r) on SFTP and `lftp` (mirror
# -R, one connection) on SFTP and FTPS (vsftpd, explicit TLS). Each peer is timed as a whole
# process (start, login, work, exit); this program's side is bench/nahravanie_bench, one
# long-lived process standing for the open application, timing one tool call from a closed
# connection (login included). Every upload is compared with the local tree afterwards, so a
# fast failure cannot count.
# A dry-run row per protocol times the same call with skusobne=true onto a server holding the
# tree already (every target folder listed and every target judged, nothing written) against
# `lftp mirror -R --dry-run` comparing the same trees (goal: at least 0.8 times its speed).
# A second row times the same SFTP upload with 200,000 files in a secret place of the home
# (~/.mozilla) against the same upload without them, alternating in each round: the places are
# never walked for files of one name, so they must cost nothing (goal: within 1.1 times).
#   TARVENIDA_BENCH_SUBOROV    files of the tree (2000)
#   TARVENIDA_BENCH_PROTOKOLY  the protocols measured ("sftp ftps")
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/meranie.bash
. bench/ini_klienti.bash

N=${TARVENIDA_BENCH_SUBOROV:-2000}
read -r -a PROTOKOLY <<< "${TARVENIDA_BENCH_PROTOKOLY:-sftp ftps}"
BIN=${TARVENIDA_BENCH_BIN:?run through ./scripts/bench}
MENO="tarvenida-bench-nahravanie-$$"

SD="$TARVENIDA_SFTP_HOME/$MENO"
FD="$TARVENIDA_FTP_HOME/$MENO"
uprac() {
  [ -n "${NASE_PID:-}" ] && kill "$NASE_PID" 2>/dev/null || true
  rm -rf "$SD" "$FD"
}
trap uprac EXIT


# A web site's folder, the same on every run: N files of 1-64 KiB of seeded random content in
# about forty folders up to four levels deep, most of them in a few busy ones.
echo "bench: preparing $N files" >&2
ZDROJ=$T/www
python3 - "$ZDROJ" "$N" <<'PY'
import os, random, sys
koren, n = sys.argv[1], int(sys.argv[2])
r = random.Random(20261215)
priecinky = ['', 'css', 'js', 'js/vendor', 'fonts', 'img', 'img/ikony', 'img/galeria', 'sablony', 'sablony/casti',
             'jazyky', 'admin', 'admin/css', 'admin/js', 'admin/sablony']
priecinky += [f'img/galeria/{rok}' for rok in range(2019, 2027)]
priecinky += [f'blog/{rok}/{mesiac:02d}' for rok in (2024, 2025) for mesiac in range(1, 13, 2)]
priecinky += [f'produkty/kategoria-{i}' for i in range(1, 6)]
pripony = ['html', 'php', 'css', 'js', 'png', 'jpg', 'svg', 'json', 'woff2', 'txt']
vahy = [1 + (i % 7 == 0) * 6 + (i % 5 == 0) * 3 for i in range(len(priecinky))]
for i in range(n):
    p = r.choices(priecinky, vahy)[0]
    meno = f'subor-{i:04d}.{r.choice(pripony)}'
    os.makedirs(os.path.join(koren, p), exist_ok=True)
    with open(os.path.join(koren, p, meno), 'wb') as f:
        f.write(r.randbytes(r.randint(1024, 65536)))
PY
BAJTOV=$(find "$ZDROJ" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
# The secret place's files, kept beside the home and moved into ~/.mozilla for the runs that
# want them (a rename: no run pays for making them).
VELKE=$T/mozilla-velky
python3 - "$VELKE" <<'PY'
import os, sys
os.makedirs(sys.argv[1])
for i in range(200000):
    open(os.path.join(sys.argv[1], str(i)), 'wb').close()
PY
mkdir -p "$HOME/.mozilla"
echo "bench: $N files, $BAJTOV B in $(find "$ZDROJ" -mindepth 1 -type d | wc -l) folders" >&2
mkdir -p "$SD" "$FD"; chown "$SU": "$SD"; chown "$FU": "$FD"

# ---- the participants ----

coproc NASE { exec "$BIN/nahravanie_bench" 2>>"$BENCH_LOG"; }
nase() {  # MEASUREMENT PROTOCOL PORT USER PASSWORD ROOT [WHO] [DRY_RUN]
  local stav sek mib nahrane bajtov kto=${7:-Tarvenida} skusobne=${8:-0} cakane=$BAJTOV
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$2" "$3" "$4" "$5" "$6" "$ZDROJ" www "$skusobne" >&"${NASE[1]}"
  IFS=$'\t' read -r stav sek mib nahrane bajtov <&"${NASE[0]}" || { echo "bench: nahravanie_bench ended" >&2; return 1; }
  if [ "$stav" != ok ]; then
    echo "bench: Tarvenida failed in \"$1\": $sek" >&2
    return 1
  fi
  [ "$skusobne" = 1 ] && cakane=0
  if [ "$nahrane" != "$N" ] || [ "$bajtov" != "$cakane" ]; then
    echo "bench: Tarvenida reported $nahrane files, $bajtov B in \"$1\", not $N, $BAJTOV" >&2
    return 1
  fi
  printf 'meranie\t%s\t%s\t%s\t%s\t%s\t%s\n' "$1" "$kto" "$sek" "$mib" "$N" files
}


# ---- the measurement ----

NAZOV() { case "$1" in sftp) echo SFTP ;; ftps) echo FTPS ;; esac; }
meranie() { echo "$(NAZOV "$1") upload $N small files"; }
priecinok() { if [ "$1" = sftp ]; then echo "$SD"; else echo "$FD"; fi; }  # seen from this machine

ucastnici() {  # PROTOCOL -> participants in this round's order
  local u=(Tarvenida)
  [ "$1" = sftp ] && u+=(OpenSSH-sftp)
  u+=(lftp)
  if [ $((kolo % 2)) = 0 ]; then printf '%s\n' "${u[@]}" | tac; else printf '%s\n' "${u[@]}"; fi
}

nahraj() {  # PROTOCOL WHO
  local m d ok=0
  m=$(meranie "$1"); d=$(priecinok "$1")
  rm -rf "${d:?}/www"
  case "$2" in
    Tarvenida) if [ "$1" = sftp ]; then nase "$m" sftp "$SPORT" "$SU" "$SP" "$SD"
               else nase "$m" ftps "$FPORT" "$FU" "$FP" "$FD"; fi || ok=1 ;;
    OpenSSH-sftp) zmeraj "$m" "$2" "$N" files openssh "put -r $ZDROJ $SD/www" || ok=1 ;;
    lftp) zmeraj "$m" "$2" "$N" files lftp_s "$1" "mirror -R --parallel=1 '$ZDROJ' '$d/www'" || ok=1 ;;
  esac
  [ "$ok" = 0 ] || return 1
  # The whole tree arrived, byte for byte, and nothing else (no temporary files left).
  if ! diff -rq "$ZDROJ" "$d/www" >&2; then
    echo "bench: $2 uploaded a different tree ($1): $(find "$d/www" -type f 2>/dev/null | wc -l) files" >&2
    return 1
  fi
  rm -rf "${d:?}/www"
}

# Goals: 1.5 times the best peer on SFTP, 1.2 times on FTPS.
ciel_pre() { case "$1" in sftp) echo 1.5 ;; ftps) echo 1.2 ;; esac; }
for p in "${PROTOKOLY[@]}"; do ciel "$(meranie "$p")" "$(ciel_pre "$p")" 32; done

# The dry-run rows: the tree is on the server already, each participant compares it.
skuska() { echo "$(NAZOV "$1") dry run $N files onto the same tree"; }
for p in "${PROTOKOLY[@]}"; do ciel "$(skuska "$p")" 0.8 32; done
nasucho() {  # PROTOCOL WHO
  local m d ok=0
  m=$(skuska "$1"); d=$(priecinok "$1")
  case "$2" in
    Tarvenida) if [ "$1" = sftp ]; then nase "$m" sftp "$SPORT" "$SU" "$SP" "$SD" Tarvenida 1
               else nase "$m" ftps "$FPORT" "$FU" "$FP" "$FD" Tarvenida 1; fi || ok=1 ;;
    lftp) zmeraj "$m" "$2" "$N" files lftp_s "$1" "mirror -R --dry-run --parallel=1 '$ZDROJ' '$d/www'" || ok=1 ;;
  esac
  [ "$ok" = 0 ] || return 1
  # Nothing was written.
  diff -rq "$ZDROJ" "$d/www" >&2 || { echo "bench: $2's dry run changed the tree ($1)" >&2; return 1; }
}

# The secret place's row: Tarvenida with the files in ~/.mozilla against itself without them.
MT="SFTP upload $N files, 200000 in ~/.mozilla"
BEZ="Tarvenida without them"
ciel "$MT" 0.91 -
s_miestom() {  # WHO
  local ok=0
  rm -rf "${SD:?}/www"
  if [ "$1" = Tarvenida ]; then
    mv "$VELKE" "$HOME/.mozilla/velky"
    nase "$MT" sftp "$SPORT" "$SU" "$SP" "$SD" || ok=1
    mv "$HOME/.mozilla/velky" "$VELKE"
  else
    nase "$MT" sftp "$SPORT" "$SU" "$SP" "$SD" "$BEZ" || ok=1
  fi
  [ "$ok" = 0 ] || return 1
  if ! diff -rq "$ZDROJ" "$SD/www" >&2; then
    echo "bench: $1 uploaded a different tree (secret place row)" >&2
    return 1
  fi
  rm -rf "${SD:?}/www"
}

chyby=0
for kolo in $(seq "$KOL"); do
  echo "bench: round $kolo of $KOL" >&2
  for p in "${PROTOKOLY[@]}"; do
    for kto in $(ucastnici "$p"); do
      nahraj "$p" "$kto" || chyby=$((chyby + 1))
    done
    d=$(priecinok "$p")
    rm -rf "${d:?}/www"; cp -a "$ZDROJ" "$d/www"
    if [ "$p" = sftp ]; then chown -R "$SU": "$d/www"; else chown -R "$FU": "$d/www"; fi
    poradie=(Tarvenida lftp)
    [ $((kolo % 2)) = 0 ] && poradie=(lftp Tarvenida)
    for kto in "${poradie[@]}"; do nasucho "$p" "$kto" || chyby=$((chyby + 1)); done
    rm -rf "${d:?}/www"
  done
  if [[ " ${PROTOKOLY[*]} " == *" sftp "* ]]; then
    poradie=(Tarvenida "$BEZ")
    [ $((kolo % 2)) = 0 ] && poradie=("$BEZ" Tarvenida)
    for kto in "${poradie[@]}"; do s_miestom "$kto" || chyby=$((chyby + 1)); done
  fi
done
[ "$chyby" = 0 ] || { echo "bench: $chyby runs failed" >&2; exit 1; }
