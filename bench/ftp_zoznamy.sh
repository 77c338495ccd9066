#!/usr/bin/env bash
# A folder of 100,000 entries listed on each FTP server, plain and over TLS, against curl
# asking the same server for the same kind of listing in the same run: the machine listing
# ("MLSD") on ProFTPD and pure-ftpd, "LIST" on vsftpd, which has no other. ./scripts/bench
# starts pure-ftpd with its listing limit raised above the folder's size.
#   TARVENIDA_BENCH_POLOZIEK  entries of the folder (100000)
#   TARVENIDA_BENCH_SERVERY   servers to measure ("proftpd vsftpd pureftpd")
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/meranie.bash
. bench/ini_klienti.bash

N=${TARVENIDA_BENCH_POLOZIEK:-100000}
MENO="tarvenida-zoznamy-$$"
FD="$TARVENIDA_FTP_HOME/$MENO"  # every server logs the same user in to the same home
uprac() { rm -rf "$FD"; }
trap uprac EXIT

echo "bench: preparing a folder of $N entries" >&2
mkdir -p "$FD/zoznam"
( cd "$FD/zoznam" && seq -f '%07g' 1 "$N" | awk '{ print ($1 % 10 == 0) ? "Fotka Čísl " $1 ".JPG" : "subor-" $1 ".txt" }' |
  tr '\n' '\0' | xargs -0 touch )
chown -R "$FU": "$FD"

nase_spusti

port() {  # SERVER
  case "$1" in
    proftpd) echo "$TARVENIDA_PROFTPD_PORT" ;;
    vsftpd) echo "$TARVENIDA_VSFTPD_PORT" ;;
    pureftpd) echo "$TARVENIDA_PUREFTPD_PORT" ;;
  esac
}
curl_zoznam() {  # PROTOCOL PORT COMMAND(MLSD or empty)
  local t=() x=()
  [ "$1" = ftps ] && t=(--ssl-reqd --cacert "$TARVENIDA_FTP_CERT")
  [ -n "$3" ] && x=(-X "$3")
  # A listing the server cut short would be timed for less work: every entry must come.
  local n
  n=$(curl -sS "${t[@]}" "${x[@]}" -u "$FU:$FP" "ftp://127.0.0.1:$2/$MENO/zoznam/" | grep -c .)
  [ "$n" -ge "$N" ]
}
export MENO N
export -f curl_zoznam

read -r -a SERVERY <<< "${TARVENIDA_BENCH_SERVERY:-proftpd vsftpd pureftpd}"
for srv in "${SERVERY[@]}"; do
  for p in ftp ftps; do
    ciel "$srv $(tr a-z A-Z <<< "$p") listing of $N entries" 0.8 64
  done
done

chyby=0
for kolo in $(seq "$KOL"); do
  echo "bench: round $kolo of $KOL" >&2
  for srv in "${SERVERY[@]}"; do
    for p in ftp ftps; do
      m="$srv $(tr a-z A-Z <<< "$p") listing of $N entries"
      prikaz=MLSD; kto="curl MLSD"
      [ "$srv" = vsftpd ] && { prikaz=""; kto="curl LIST"; }
      poradie=(nase curl); [ $((kolo % 2)) = 0 ] && poradie=(curl nase)
      for u in "${poradie[@]}"; do
        if [ "$u" = nase ]; then
          zmeraj_nase "$m" "$N" entries "$p" "$(port "$srv")" "$FU" "$FP" vzdialene_zoznam \
            "{\"cesta\":\"$MENO/zoznam\"}" "$N" || chyby=$((chyby + 1))
        else
          zmeraj "$m" "$kto" "$N" entries curl_zoznam "$p" "$(port "$srv")" "$prikaz" || chyby=$((chyby + 1))
        fi
      done
    done
  done
done
[ "$chyby" = 0 ] || { echo "bench: $chyby runs failed" >&2; exit 1; }

# A folder delete on ProFTPD as the remote pane does it ("vzdialene_zmaz" of a folder): a tree
# of TARVENIDA_BENCH_MAZANIE files (10000) in 100 folders, made anew before each participant
# and outside its time, against lftp's "rm -r" on the same server. Both must leave nothing:
# a delete that stopped early would be timed for less work. Runs where TARVENIDA_BENCH_SERVERY
# holds proftpd; TARVENIDA_BENCH_MAZANIE=0 leaves the row out.
M_SUBOROV=${TARVENIDA_BENCH_MAZANIE:-10000}
M_PRIECINKOV=100
M_MERANIE="proftpd FTP delete of $M_SUBOROV files in $M_PRIECINKOV folders"
priprav_strom() {
  rm -rf "$FD/mazanie"
  local i
  for i in $(seq -f '%03g' 1 "$M_PRIECINKOV"); do mkdir -p "$FD/mazanie/priecinok-$i"; done
  # Files dealt round the folders, some of them with a few bytes.
  seq -f '%06g' 1 "$M_SUBOROV" |
    awk -v p="$M_PRIECINKOV" -v d="$FD/mazanie" '{ printf "%s/priecinok-%03d/subor-%s.txt\n", d, ($1 % p) + 1, $1 }' |
    tr '\n' '\0' | xargs -0 touch
  for i in 1 2 3; do printf 'obsah %s\n' "$i" > "$FD/mazanie/priecinok-00$i/s-obsahom.txt"; done
  chown -R "$FU": "$FD/mazanie"
}
lftp_zmaz() { FPORT=$TARVENIDA_PROFTPD_PORT lftp_s ftp "rm -r $MENO/mazanie"; }
export -f lftp_zmaz

if [[ " ${SERVERY[*]} " == *" proftpd "* ]] && [ "$M_SUBOROV" -gt 0 ]; then
  ciel "$M_MERANIE" 0.8 -
  m_suborov=$((M_SUBOROV + 3))
  for kolo in $(seq "$KOL"); do
    echo "bench: delete, round $kolo of $KOL" >&2
    poradie=(nase lftp); [ $((kolo % 2)) = 0 ] && poradie=(lftp nase)
    for u in "${poradie[@]}"; do
      priprav_strom
      if [ "$u" = nase ]; then
        zmeraj_nase "$M_MERANIE" "$m_suborov" files ftp "$TARVENIDA_PROFTPD_PORT" "$FU" "$FP" vzdialene_zmaz \
          "{\"cesta\":\"$MENO/mazanie\",\"priecinok\":true}" null || chyby=$((chyby + 1))
      else
        zmeraj "$M_MERANIE" "lftp rm -r" "$m_suborov" files lftp_zmaz || chyby=$((chyby + 1))
      fi
      if [ -e "$FD/mazanie" ]; then
        echo "bench: $u left $(find "$FD/mazanie" | wc -l) entries of the tree" >&2
        chyby=$((chyby + 1))
      fi
    done
  done
  [ "$chyby" = 0 ] || { echo "bench: $chyby runs failed" >&2; exit 1; }
fi
