#!/usr/bin/env bash
# The transfer queue through the page (chromium -> test host -> back end), against its peers
# in the same run (bench/fronta.mjs measures, this script prepares):
#  1. a large SFTP download queued in the page against the same `stiahni` called directly on
#     the test host, with no page: what the page costs of the throughput;
#  2. a folder of 2,000 files of 1-64 KiB, downloaded and uploaded through the queue, and by
#     one `stiahni` or `nahraj` per file called on the test host with no page, each against
#     OpenSSH's `sftp -r` and `lftp mirror` on the same server.
#   TARVENIDA_BENCH_MIB  size of the large file (1024)
#   TARVENIDA_BENCH_SUBOROV  small files (2000)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/meranie.bash
APP=${TARVENIDA_BENCH_APP:?run through ./scripts/bench}
T=${TARVENIDA_BENCH_TMP:?run through ./scripts/bench}
MIB=${TARVENIDA_BENCH_MIB:-1024}
[ -d ui/node_modules ] || { echo "ui/node_modules is missing: run ./scripts/setup" >&2; exit 1; }
export TARVENIDA_TESTHOST=$APP/tarvenida-testhost

D="$TARVENIDA_SFTP_HOME/bench-fronta-$$"
uprac() { "$TARVENIDA_SSHD_SKRIPT" zastav "$TARVENIDA_SSHD_DIR" bench-fronta >/dev/null 2>&1 || true; rm -rf "$D"; }
trap uprac EXIT
# The peers log in with a key, the application with the password, on one more server of the
# run's sshd that accepts both.
ssh-keygen -q -t ed25519 -N '' -f "$T/kluc" </dev/null
cp "$T/kluc.pub" "$T/authorized_keys"; chmod 644 "$T/authorized_keys"
eval "$("$TARVENIDA_SSHD_SKRIPT" instancia "$TARVENIDA_SSHD_DIR" bench-fronta 0 a \
  "PubkeyAuthentication yes" "AuthorizedKeysFile $T/authorized_keys")"
export TARVENIDA_BENCH_PORT=$PORT TARVENIDA_BENCH_KLUC=$T/kluc TARVENIDA_BENCH_DIR=$T
export TARVENIDA_BENCH_VELKOST=$((MIB * 1048576)) TARVENIDA_BENCH_VELKOST_TEXT="$MIB MiB"
[ "$MIB" = 1024 ] && TARVENIDA_BENCH_VELKOST_TEXT="1 GiB"
export HOME=$T/domov; mkdir -p "$HOME"

mkdir -p "$D"
head -c "$TARVENIDA_BENCH_VELKOST" /dev/urandom > "$D/velky.bin"
export TARVENIDA_BENCH_VZDIALENY=$D
chown -R "$TARVENIDA_SFTP_USER": "$D"

node bench/fronta.mjs "$KOL"
