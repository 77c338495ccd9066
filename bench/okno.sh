#!/usr/bin/env bash
# A large SFTP download through the real window's queue (WebKitGTK under a test X server)
# against the same `stiahni` with no page, both in one process held to one CPU, as on a loaded
# laptop (bench/okno_fronta_bench.cpp measures; WebKit's web process inherits the CPU). Goals:
# the window within 10 % of the command alone, the web process's CPU time under a fifth of the
# transfer's, and the window's answer to a key during it 150 ms on average at most.
#   TARVENIDA_BENCH_MIB  size of the file (1024)
#   TARVENIDA_BENCH_CPU  the CPU (the last one)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/meranie.bash
BIN=${TARVENIDA_BENCH_BIN:?run through ./scripts/bench}
T=${TARVENIDA_BENCH_TMP:?run through ./scripts/bench}
MIB=${TARVENIDA_BENCH_MIB:-1024}
CPU=${TARVENIDA_BENCH_CPU:-$(($(nproc) - 1))}
VELKOST=$((MIB * 1048576))
TEXT="$MIB MiB"; [ "$MIB" = 1024 ] && TEXT="1 GiB"
M="SFTP $TEXT download via the window, one CPU"

D="$TARVENIDA_SFTP_HOME/bench-okno-$$"
trap 'rm -rf "$D"' EXIT
mkdir -p "$D"
head -c "$VELKOST" /dev/urandom > "$D/velky.bin"
chown -R "$TARVENIDA_SFTP_USER": "$D"

ciel "$M" 0.91 -
ciel "web process CPU during it (goal: under a fifth of the transfer)" 1 -
ciel "window key answer during it, mean (goal: 150 ms)" 1 -
# The window's figure drifts with the machine more than others: at least six rounds, every
# other one measuring the window first.
KOLA=$(( KOL < 6 ? 6 : KOL ))
for kolo in $(seq "$KOLA"); do
  # A home and data folder of each round's own: the window starts as on a first run.
  domov=$T/domov-$kolo
  mkdir -p "$domov/ciel"
  okno_prve=; [ $((kolo % 2)) = 0 ] && okno_prve=1
  HOME=$domov XDG_DATA_HOME=$domov/.data XDG_CACHE_HOME=$domov/.cache XDG_CONFIG_HOME=$domov/.config \
    TARVENIDA_BENCH_VZDIALENY=$D TARVENIDA_BENCH_VELKOST=$VELKOST TARVENIDA_BENCH_CIEL=$domov/ciel \
    TARVENIDA_BENCH_MERANIE="$M" TARVENIDA_BENCH_OKNO_PRVE=$okno_prve \
    xvfb-run -a -s '-screen 0 1400x900x24 -nolisten tcp' \
    taskset -c "$CPU" "$BIN/okno_fronta_bench" 2>>"$BENCH_LOG" || echo "bench: okno round $kolo failed" >&2
  rm -rf "$domov"
done
