#!/usr/bin/env bash
# The transfer queue through the page, in the same run as its peers:
#  1. a 1 GiB SFTP download queued in the page (chromium -> test host -> back end) against the
#     same `stiahni` called directly on the test host: what the page costs of the throughput;
#  2. a folder of 2,000 files of 1-64 KiB, downloaded and uploaded through the queue, against
#     OpenSSH's `sftp -r` and `lftp mirror` on the same server.
# Prints medians and ratios (peer's time / ours: 1.0 = as fast as the peer).
#   bench/fronta.sh [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
KOL=${1:-3}
BUILD=${TARVENIDA_BENCH_BUILD:-build-bench}
command -v lftp >/dev/null || { echo "lftp is missing: run ./scripts/setup" >&2; exit 1; }
[ -d ui/node_modules ] || { echo "ui/node_modules is missing: run ./scripts/setup" >&2; exit 1; }
# The test host without sanitizers, with the page built from these sources.
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVENIDA_TESTS=ON >/dev/null
ninja -C "$BUILD" tarvenida-testhost >/dev/null
export TARVENIDA_TESTHOST=$PWD/$BUILD/tarvenida-testhost

T=$(mktemp -d /tmp/tarvenida-bench.XXXXXX); chmod 755 "$T"
uprac() { tests/peers/sshd.sh stop "$T/sshd" >/dev/null 2>&1 || true; rm -rf "$T" "${D:-/nonexistent}"; }
trap uprac EXIT
set -a; . <(tests/peers/sshd.sh start "$T/sshd"); set +a
# The peers log in with a key, the application with the password, on one more sshd that
# accepts both (same host keys).
ssh-keygen -q -t ed25519 -N '' -f "$T/kluc" </dev/null
cp "$T/kluc.pub" "$T/authorized_keys"; chmod 644 "$T/authorized_keys"
eval "$(tests/peers/sshd.sh instancia "$T/sshd" bench 0 a "PubkeyAuthentication yes" "AuthorizedKeysFile $T/authorized_keys")"
export TARVENIDA_BENCH_PORT=$PORT TARVENIDA_BENCH_KLUC=$T/kluc TARVENIDA_BENCH_DIR=$T
export HOME=$T/domov; mkdir -p "$HOME"

D="$TARVENIDA_SFTP_HOME/bench-fronta-$$"; mkdir -p "$D"
head -c 1G /dev/urandom > "$D/velky.bin"
export TARVENIDA_BENCH_VZDIALENY=$D
chown -R "$TARVENIDA_SFTP_USER": "$D"

node bench/fronta.mjs "$KOL"
