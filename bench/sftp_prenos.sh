#!/usr/bin/env bash
# SFTP download and upload of 1 GiB over loopback against OpenSSH sshd: the session's own
# file objects against OpenSSH's sftp client (sftp -b) on the same server and file, same run.
# Prints each median throughput and the ratio (sftp's time / ours; 1.0 = as fast as sftp).
#   bench/sftp_prenos.sh [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
KOL=${1:-3}
BUILD=${TARVENIDA_BENCH_BUILD:-build-bench}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVENIDA_TESTS=OFF >/dev/null
ninja -C "$BUILD" sftp_prenos_bench >/dev/null
BIN="$BUILD/bench/sftp_prenos_bench"

T=$(mktemp -d /tmp/tarvenida-bench.XXXXXX); chmod 755 "$T"
uprac() { tests/peers/sshd.sh stop "$T/sshd" >/dev/null 2>&1 || true; rm -rf "$T" "${DOMOV_SFTP:-/nonexistent}/bench-$$"; }
trap uprac EXIT
set -a; . <(tests/peers/sshd.sh start "$T/sshd"); set +a
U=$TARVENIDA_SFTP_USER; P=$TARVENIDA_SFTP_HESLO; DOMOV_SFTP=$TARVENIDA_SFTP_HOME
# OpenSSH's client in batch mode logs in with a key: one more sshd on the same host keys that
# also accepts it.
ssh-keygen -q -t ed25519 -N '' -f "$T/kluc" </dev/null
cp "$T/kluc.pub" "$T/authorized_keys"; chmod 644 "$T/authorized_keys"
eval "$(tests/peers/sshd.sh instancia "$T/sshd" bench 0 a "PubkeyAuthentication yes" "AuthorizedKeysFile $T/authorized_keys")"
SFTP=(sftp -q -i "$T/kluc" -P "$PORT" -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o BatchMode=yes)
export HOME=$T/domov; mkdir -p "$HOME"

D="$DOMOV_SFTP/bench-$$"; mkdir -p "$D"
head -c 1G /dev/urandom > "$D/velky.bin"
chown -R "$U": "$D"
cp "$D/velky.bin" "$T/zdroj.bin"

cas() { local z k; z=$(date +%s.%N); "$@" >/dev/null; k=$(date +%s.%N); awk -v k="$k" -v z="$z" 'BEGIN {print k - z}'; }
median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
batch() { printf '%s\n' "$1" > "$T/batch"; "${SFTP[@]}" -b "$T/batch" "$U@127.0.0.1"; }

declare -A V
for _ in $(seq "$KOL"); do
  V[nase_stiahni]+="$(cas "$BIN" stiahni "$PORT" "$U" "$P" "$D/velky.bin" "$T/nase.bin") "
  V[sftp_stiahni]+="$(cas batch "get $D/velky.bin $T/openssh.bin") "
  V[nase_nahraj]+="$(cas "$BIN" nahraj "$PORT" "$U" "$P" "$D/hore_nase.bin" "$T/zdroj.bin") "
  V[sftp_nahraj]+="$(cas batch "put $T/zdroj.bin $D/hore_openssh.bin") "
done
cmp "$T/nase.bin" "$T/zdroj.bin" && cmp "$D/hore_nase.bin" "$T/zdroj.bin" && echo "contents identical"
RSS=$("$BIN" stiahni "$PORT" "$U" "$P" "$D/velky.bin" /dev/null | awk '{print $3}')
for smer in stiahni nahraj; do
  n=$(echo "${V[nase_$smer]}" | tr ' ' '\n' | grep . | median)
  c=$(echo "${V[sftp_$smer]}" | tr ' ' '\n' | grep . | median)
  printf '%-8s 1 GiB SFTP: ours %.2f s (%.0f MB/s), OpenSSH sftp %.2f s (%.0f MB/s), ratio %.2f\n' \
    "$smer" "$n" "$(awk -v n="$n" 'BEGIN {print 1073.741824 / n}')" "$c" "$(awk -v c="$c" 'BEGIN {print 1073.741824 / c}')" \
    "$(awk -v n="$n" -v c="$c" 'BEGIN {print c / n}')"
done
echo "peak RSS of a 1 GiB download: $RSS MiB"
