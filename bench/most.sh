#!/usr/bin/env bash
# A tool call's round trip from the official MCP client through `tarvenida --mcp` and the
# bridge of a running test host (its stand-in runner), against a bare Unix-socket echo in a
# process of its own (bench/most_bench.mjs measures). The bridge's own share of a call (the
# call less the client -> --mcp hop, measured by ping) may take at most twice the echo's time.
#   TARVENIDA_BENCH_VOLANI  round trips per round (1000)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/meranie.bash
APP=${TARVENIDA_BENCH_APP:?run through ./scripts/bench}
M="MCP call via the bridge, p50"
ciel "$M" 0.5 -
for kolo in $(seq "$KOL"); do
  node bench/most_bench.mjs "$APP" "${TARVENIDA_BENCH_VOLANI:-1000}" "$M"
done
