#!/usr/bin/env bash
# Claude's single-file upload (ftp_nahraj) of a 4 KiB file on SFTP with 3,000 mounts stacked on
# one folder beside it, against the same upload without them, alternating in each round
# (bench/pripojenia_bench, in a mount namespace of its own). Where a file lies is told by the
# mount table, which the kernel takes long to write for such a stack: the table is read again
# only when it changed, so the calls with the stack may take at most 3 times as long.
#   TARVENIDA_BENCH_PRIPOJENI  mounts in the stack (3000)
#   TARVENIDA_BENCH_VOLANI     calls timed per side and round (50)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/meranie.bash
BIN=${TARVENIDA_BENCH_BIN:?run through ./scripts/bench}
T=${TARVENIDA_BENCH_TMP:?run through ./scripts/bench}
N=${TARVENIDA_BENCH_PRIPOJENI:-3000}
MENO="tarvenida-bench-pripojenia-$$"
SD="$TARVENIDA_SFTP_HOME/$MENO"
trap 'rm -rf "$SD"' EXIT
mkdir -p "$SD" "$T/projekt"
chown "$TARVENIDA_SFTP_USER": "$SD"

M="SFTP single-file upload, $N mounts stacked on one folder"
ciel "$M" 0.333 -
HOME=$T "$BIN/pripojenia_bench" sftp "$TARVENIDA_SSHD_PORT" "$TARVENIDA_SFTP_USER" "$TARVENIDA_SFTP_HESLO" "$SD" \
  "$T/projekt" "$N" "${TARVENIDA_BENCH_VOLANI:-50}" "$KOL" "$M" "Tarvenida without them" 2>>"$BENCH_LOG"
cmp -s "$T/projekt/index.html" "$SD/index.html" || { echo "bench: the uploaded file differs" >&2; exit 1; }
