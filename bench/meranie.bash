# Sourced by the runs in bench/*.sh: the output contract of ./scripts/bench and a timer.
#
# A run prints, on its standard output, one line per participant and measurement (tab-separated):
#   meranie <TAB> MEASUREMENT <TAB> WHO <TAB> SECONDS <TAB> PEAK_MIB <TAB> AMOUNT <TAB> UNIT
# and, once per measurement that has a goal:
#   ciel <TAB> MEASUREMENT <TAB> MIN_RATIO <TAB> MAX_PEAK_MIB      ("-" where there is none)
# WHO is "Tarvenida" for this program, anything else is a peer. PEAK_MIB is the peak resident
# memory of the process (for this program: above the level of the open application). AMOUNT/SECONDS is the
# throughput shown (UNIT "B" is shown as MiB/s; any other unit as UNIT/s). A measurement may be
# printed many times (one per round): the table keeps the shortest time and the highest peak.
# Every other line of standard output, and all of standard error, goes to the log.
#
# What the runner gives each run (besides the test servers' TARVENIDA_* variables):
#   TARVENIDA_BENCH_BIN  folder of the Release bench executables (build-bench/bench)
#   TARVENIDA_BENCH_APP  the Release build folder (tarvenida, tarvenida-testhost)
#   TARVENIDA_BENCH_TMP  an empty scratch folder of this run, removed afterwards
#   TARVENIDA_BENCH_KOL  rounds (2): run each participant that many times, alternating
#   TARVENIDA_BENCH_LOG  the log file

KOL=${TARVENIDA_BENCH_KOL:-2}
BENCH_LOG=${TARVENIDA_BENCH_LOG:-/dev/stderr}

# zmeraj MEASUREMENT WHO AMOUNT UNIT COMMAND...
# Runs COMMAND once (a program, or a shell function exported with `export -f` together with
# the variables it reads), its standard output thrown away and its errors to the log, and prints
# its result line: wall time of the whole process, and the peak resident memory of it or of
# its largest descendant. A failed command prints nothing and returns 1.
zmeraj() {
  local meranie=$1 kto=$2 mnozstvo=$3 jednotka=$4; shift 4
  local rss z k
  rss=$(mktemp)
  z=$(date +%s%N)
  if ! /usr/bin/time -f '%M' -o "$rss" bash -c '"$@"' zmeraj "$@" >/dev/null 2>>"$BENCH_LOG"; then
    echo "bench: $kto failed in \"$meranie\": $*" >&2
    cat "$rss" >&2
    rm -f "$rss"
    return 1
  fi
  k=$(date +%s%N)
  printf 'meranie\t%s\t%s\t%s\t%s\t%s\t%s\n' "$meranie" "$kto" \
    "$(awk -v z="$z" -v k="$k" 'BEGIN { printf "%.4f", (k - z) / 1e9 }')" \
    "$(tail -n 1 "$rss" | awk '{ printf "%.1f", $1 / 1024 }')" "$mnozstvo" "$jednotka"
  rm -f "$rss"
}

# ciel MEASUREMENT MIN_RATIO MAX_PEAK_MIB
ciel() { printf 'ciel\t%s\t%s\t%s\n' "$1" "$2" "$3"; }

# This program's side: bench/prikaz_bench, started once like the open application, takes
# one job per line and times it itself (login, command, logout; peak memory above its idle
# level). Start it after the environment it needs (SSL_CERT_FILE) is set.
nase_spusti() {
  coproc NASE { exec "${TARVENIDA_BENCH_BIN:?}/prikaz_bench" 2>>"$BENCH_LOG"; }
}

# zmeraj_nase MEASUREMENT AMOUNT UNIT PROTOCOL PORT USER PASSWORD COMMAND JSON_ARGS [SUMMARY]
# One job; prints the result line as zmeraj does. With SUMMARY, a result other than it (a
# listing's entry count, say) fails the job.
zmeraj_nase() {
  local meranie=$1 mnozstvo=$2 jednotka=$3 stav sek mib zhrnutie; shift 3
  printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$4" "$5" "$6" >&"${NASE[1]}"
  IFS=$'\t' read -r stav sek mib zhrnutie <&"${NASE[0]}" || { echo "bench: prikaz_bench ended" >&2; return 1; }
  if [ "$stav" != ok ]; then
    echo "bench: Tarvenida failed in \"$meranie\": $sek" >&2
    return 1
  fi
  if [ $# -ge 7 ] && [ "$zhrnutie" != "$7" ]; then
    echo "bench: Tarvenida gave \"$zhrnutie\" in \"$meranie\", not \"$7\"" >&2
    return 1
  fi
  printf 'meranie\t%s\t%s\t%s\t%s\t%s\t%s\n' "$meranie" Tarvenida "$sek" "$mib" "$mnozstvo" "$jednotka"
}
