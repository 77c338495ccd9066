#!/usr/bin/env bash
# FTPS download and upload of 1 GiB over loopback against vsftpd: the session's own
# data-connection operations against curl doing the same transfer in the same run.
# Rounds alternate between the two; prints the best time of each and the ratio
# (curl's time / ours; 1.0 = as fast as curl).
#   bench/ftps_prenos.sh [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
KOL=${1:-3}
BUILD=${TARVENIDA_BENCH_BUILD:-build-bench}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVENIDA_TESTS=OFF >/dev/null
ninja -C "$BUILD" ftp_prenos_bench >/dev/null
BIN="$BUILD/bench/ftp_prenos_bench"

T=$(mktemp -d /tmp/tarvenida-bench.XXXXXX); chmod 755 "$T"
uprac() { tests/peers/ftp.sh stop "$T/ftp" >/dev/null 2>&1 || true; rm -rf "$T"; }
trap uprac EXIT
set -a; . <(tests/peers/ftp.sh start "$T/ftp"); set +a
export SSL_CERT_FILE=$TARVENIDA_FTP_CERT
U=$TARVENIDA_FTP_USER; P=$TARVENIDA_FTP_HESLO; PORT=$TARVENIDA_VSFTPD_PORT
head -c 1G /dev/urandom > "$TARVENIDA_FTP_HOME/velky.bin"
chown "$U": "$TARVENIDA_FTP_HOME/velky.bin"
cp "$TARVENIDA_FTP_HOME/velky.bin" "$T/zdroj.bin"
CURL=(curl -sS --ssl-reqd --cacert "$TARVENIDA_FTP_CERT" -u "$U:$P")

cas() { local z k; z=$(date +%s.%N); "$@" >/dev/null; k=$(date +%s.%N); awk -v k="$k" -v z="$z" 'BEGIN {print k - z}'; }
# The best of the rounds: on a shared machine the other load only ever slows a round down.
nejlepsi() { sort -g | head -n 1; }

declare -A V
for _ in $(seq "$KOL"); do
  V[nase_stiahni]+="$(cas "$BIN" stiahni "$PORT" "$U" "$P" velky.bin "$T/nase.bin") "
  V[curl_stiahni]+="$(cas "${CURL[@]}" "ftp://127.0.0.1:$PORT/velky.bin" -o "$T/curl.bin") "
  V[nase_nahraj]+="$(cas "$BIN" nahraj "$PORT" "$U" "$P" hore_nase.bin "$T/zdroj.bin") "
  V[curl_nahraj]+="$(cas "${CURL[@]}" -T "$T/zdroj.bin" "ftp://127.0.0.1:$PORT/hore_curl.bin") "
done
cmp "$T/nase.bin" "$T/zdroj.bin" && cmp "$TARVENIDA_FTP_HOME/hore_nase.bin" "$T/zdroj.bin" && echo "contents identical"
RSS=$("$BIN" stiahni "$PORT" "$U" "$P" velky.bin /dev/null | awk '{print $3}')
for smer in stiahni nahraj; do
  n=$(echo "${V[nase_$smer]}" | tr ' ' '\n' | grep . | nejlepsi)
  c=$(echo "${V[curl_$smer]}" | tr ' ' '\n' | grep . | nejlepsi)
  printf '%-8s 1 GiB FTPS: ours %.2f s (%.0f MB/s), curl %.2f s (%.0f MB/s), ratio %.2f\n' \
    "$smer" "$n" "$(awk -v n="$n" 'BEGIN {print 1073.741824 / n}')" "$c" "$(awk -v c="$c" 'BEGIN {print 1073.741824 / c}')" \
    "$(awk -v n="$n" -v c="$c" 'BEGIN {print c / n}')"
done
echo "peak RSS of a 1 GiB download: $RSS MiB"
