#!/usr/bin/env bash
# Large files and big folders against the tools a user would pick instead: OpenSSH sftp,
# lftp, rclone and curl, on the same servers in the same run (started by ./scripts/bench).
# Each participant is timed as a whole process (start, login, work, exit), this program
# through bench/prikaz_bench (its commands as the front end calls them).
#   TARVENIDA_BENCH_MIB       size of the large file (1024)
#   TARVENIDA_BENCH_POLOZIEK  entries of the big folder (100000)
#   TARVENIDA_BENCH_PROTOKOLY protocols to measure ("sftp ftp ftps")
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/meranie.bash
. bench/ini_klienti.bash

MIB=${TARVENIDA_BENCH_MIB:-1024}
N=${TARVENIDA_BENCH_POLOZIEK:-100000}
BIN=${TARVENIDA_BENCH_BIN:?run through ./scripts/bench}
VELKOST=$((MIB * 1048576))
MENO="tarvenida-bench-$$"

SD="$TARVENIDA_SFTP_HOME/$MENO"  # absolute, for SFTP
FD="$TARVENIDA_FTP_HOME/$MENO"   # FTP paths below are relative to the login folder
uprac() { rm -rf "$SD" "$FD"; }
trap uprac EXIT

# rclone, too, reads no configuration of this machine's user.
export RCLONE_CONFIG=$T/rclone.conf; : > "$RCLONE_CONFIG"

echo "bench: preparing a $MIB MiB file and two folders of $N entries" >&2
head -c "$VELKOST" /dev/urandom > "$T/zdroj.bin"
vytvor_priecinok() {  # folder: N empty files, some names with diacritics and capitals
  mkdir -p "$1"
  ( cd "$1" && seq -f '%07g' 1 "$N" | awk '{ print ($1 % 10 == 0) ? "Fotka Čísl " $1 ".JPG" : "subor-" $1 ".txt" }' |
    tr '\n' '\0' | xargs -0 touch )
}
for d in "$SD" "$FD"; do
  mkdir -p "$d"
  cp "$T/zdroj.bin" "$d/velky.bin"
  vytvor_priecinok "$d/zoznam"
done
chown -R "$SU": "$SD"; chown -R "$FU": "$FD"

# ---- the participants ----

nase_spusti
nase() {  # MEASUREMENT AMOUNT UNIT PROTOCOL COMMAND JSON [SUMMARY]
  local port=$SPORT u=$SU p=$SP
  [ "$4" = sftp ] || { port=$FPORT; u=$FU; p=$FP; }
  zmeraj_nase "$1" "$2" "$3" "$4" "$port" "$u" "$p" "${@:5}"
}

# rclone with an on-the-fly remote; it would otherwise run md5sum on the server after SFTP
# transfers, which none of the others do.
RSP=$(rclone obscure "$SP"); RFP=$(rclone obscure "$FP")
rclone_vzd() {  # PROTOCOL PATH -> remote
  case "$1" in
    sftp) echo ":sftp,host=127.0.0.1,port=$SPORT,user=$SU,pass=$RSP,disable_hashcheck=true:$2" ;;
    ftp)  echo ":ftp,host=127.0.0.1,port=$FPORT,user=$FU,pass=$RFP:$2" ;;
    ftps) echo ":ftp,host=127.0.0.1,port=$FPORT,user=$FU,pass=$RFP,explicit_tls=true,disable_tls13=true:$2" ;;
  esac
}
rclone_s() { rclone -q --retries 1 --low-level-retries 1 "$@" </dev/null; }

curl_s() {  # PROTOCOL ARGS...
  local proto=$1; shift
  case "$proto" in
    sftp) curl -sS -k -u "$SU:$SP" "$@" ;;
    ftp)  curl -sS -u "$FU:$FP" "$@" ;;
    ftps) curl -sS --ssl-reqd --cacert "$TARVENIDA_FTP_CERT" -u "$FU:$FP" "$@" ;;
  esac
}
curl_url() {  # PROTOCOL PATH
  case "$1" in
    sftp) echo "sftp://127.0.0.1:$SPORT$2" ;;
    *)    echo "ftp://127.0.0.1:$FPORT/$2" ;;
  esac
}

# The timer runs them in a shell of their own.
export SD FD BIN RSP RFP
export -f rclone_s curl_s

# ---- the measurements ----

vzdialena() {  # PROTOCOL NAME -> the remote path as that protocol names it
  if [ "$1" = sftp ]; then echo "$SD/$2"; else echo "$MENO/$2"; fi
}
lokalna_na_serveri() {  # PROTOCOL NAME -> the same file seen from this machine
  if [ "$1" = sftp ]; then echo "$SD/$2"; else echo "$FD/$2"; fi
}
VELKOST_TEXT="$MIB MiB"; [ "$MIB" = 1024 ] && VELKOST_TEXT="1 GiB"
read -r -a PROTOKOLY <<< "${TARVENIDA_BENCH_PROTOKOLY:-sftp ftp ftps}"
NAZOV() { case "$1" in sftp) echo SFTP ;; ftp) echo FTP ;; ftps) echo FTPS ;; esac; }

ucastnici() {  # PROTOCOL -> participants in this round's order
  local u=(Tarvenida)
  [ "$1" = sftp ] && u+=(OpenSSH-sftp)
  u+=(lftp rclone curl)
  if [ $((kolo % 2)) = 0 ]; then printf '%s\n' "${u[@]}" | tac; else printf '%s\n' "${u[@]}"; fi
}

stiahni() {  # PROTOCOL WHO
  local meranie="$(NAZOV "$1") download $VELKOST_TEXT" vzd lok="$T/dole-$2.bin"
  vzd=$(vzdialena "$1" velky.bin)
  rm -f "$lok"
  case "$2" in
    Tarvenida) nase "$meranie" "$VELKOST" B "$1" stiahni \
                 "{\"vzdialena\":\"$vzd\",\"lokalna\":\"$lok\",\"celkom\":$VELKOST}" ;;
    OpenSSH-sftp) zmeraj "$meranie" "$2" "$VELKOST" B openssh "get $vzd $lok" ;;
    lftp) zmeraj "$meranie" "$2" "$VELKOST" B lftp_s "$1" "get '$vzd' -o '$lok'" ;;
    # Its parallel ranged reads of one file end in vsftpd's 426 on FTP: one stream there.
    rclone) local r=(); [ "$1" = sftp ] || r=(--multi-thread-streams 0)
            zmeraj "$meranie" "$2" "$VELKOST" B rclone_s copyto "${r[@]}" "$(rclone_vzd "$1" "$vzd")" "$lok" ;;
    curl) zmeraj "$meranie" "$2" "$VELKOST" B curl_s "$1" -o "$lok" "$(curl_url "$1" "$vzd")" ;;
  esac
  cmp -s "$lok" "$T/zdroj.bin" || { echo "bench: $2 downloaded a different file ($1)" >&2; return 1; }
  rm -f "$lok"
}

nahraj() {  # PROTOCOL WHO
  local meranie="$(NAZOV "$1") upload $VELKOST_TEXT" vzd
  vzd=$(vzdialena "$1" "hore-$2.bin")
  rm -f "$(lokalna_na_serveri "$1" "hore-$2.bin")"
  case "$2" in
    Tarvenida) nase "$meranie" "$VELKOST" B "$1" nahraj \
                 "{\"lokalna\":\"$T/zdroj.bin\",\"vzdialena\":\"$vzd\",\"celkom\":$VELKOST}" ;;
    OpenSSH-sftp) zmeraj "$meranie" "$2" "$VELKOST" B openssh "put $T/zdroj.bin $vzd" ;;
    lftp) zmeraj "$meranie" "$2" "$VELKOST" B lftp_s "$1" "put '$T/zdroj.bin' -o '$vzd'" ;;
    rclone) zmeraj "$meranie" "$2" "$VELKOST" B rclone_s copyto "$T/zdroj.bin" "$(rclone_vzd "$1" "$vzd")" ;;
    curl) zmeraj "$meranie" "$2" "$VELKOST" B curl_s "$1" -T "$T/zdroj.bin" "$(curl_url "$1" "$vzd")" ;;
  esac
  local f; f=$(lokalna_na_serveri "$1" "hore-$2.bin")
  cmp -s "$f" "$T/zdroj.bin" || { echo "bench: $2 uploaded a different file ($1)" >&2; return 1; }
  rm -f "$f"
}

# A listing with what the panes show (names, sizes, dates, rights): the peers' long forms.
zoznam() {  # PROTOCOL WHO
  local meranie="$(NAZOV "$1") listing of $N entries" vzd
  vzd=$(vzdialena "$1" zoznam)
  case "$2" in
    Tarvenida) nase "$meranie" "$N" entries "$1" vzdialene_zoznam "{\"cesta\":\"$vzd\"}" "$N" ;;
    OpenSSH-sftp) zmeraj "$meranie" "$2" "$N" entries openssh "ls -l $vzd" ;;
    lftp) zmeraj "$meranie" "$2" "$N" entries lftp_s "$1" "ls '$vzd'" ;;
    rclone) zmeraj "$meranie" "$2" "$N" entries rclone_s lsl --max-depth 1 "$(rclone_vzd "$1" "$vzd")" ;;
    curl) zmeraj "$meranie" "$2" "$N" entries curl_s "$1" "$(curl_url "$1" "$vzd/")" ;;
  esac
}

for p in "${PROTOKOLY[@]}"; do
  ciel "$(NAZOV "$p") download $VELKOST_TEXT" 1.2 32
  ciel "$(NAZOV "$p") upload $VELKOST_TEXT" 1.2 32
  ciel "$(NAZOV "$p") listing of $N entries" 1.0 64
done

chyby=0
for kolo in $(seq "$KOL"); do
  echo "bench: round $kolo of $KOL" >&2
  for p in "${PROTOKOLY[@]}"; do
    for ukon in stiahni nahraj zoznam; do
      for kto in $(ucastnici "$p"); do
        "$ukon" "$p" "$kto" || chyby=$((chyby + 1))
      done
    done
  done
done
[ "$chyby" = 0 ] || { echo "bench: $chyby runs failed" >&2; exit 1; }
