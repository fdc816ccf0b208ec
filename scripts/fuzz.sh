#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, ASan, UBSan) into
# ${BUILD_DIR:-build-fuzz} and runs each of them for a given time, then prints
# a table: target, seconds, executions, corpus size, findings.
#
#   bash scripts/fuzz.sh [--seconds N] [--jobs J] [--only REGEX] [--smoke] [--no-build]
#
# --seconds N  time per target (default 600)
# --jobs J     targets run at once (default 4, with --smoke the number of
#              cores; each target is one process)
# --only RE    only the targets whose name matches the extended regex RE
# --smoke      each target a few seconds (--seconds, default 5) on a fresh
#              copy of its seeds only (what CI runs); no corpus is kept
# --no-build   use the programs already built
#
# VELKO_FUZZ_OPT=-O0 (in the environment) builds at that optimisation level
# instead of -O1: quicker to build, slower to run (what the test command's
# smoke run uses).
#
# Each target's seeds are made by the target itself from the project's own
# encoders and fixtures (VELKO_FUZZ_SEEDS=<folder>); inputs that once found a
# fault (<module>/fuzz/regress/<target>/) run with them; a long run keeps its
# corpus in <build>/fuzz-corpus/<target> and goes on from it the next time.
# A finding (crash, leak, undefined behaviour, failed check, time-out) is
# saved as <build>/fuzz-findings/<target>/crash-* (or leak-, timeout-, oom-)
# with the target's log beside it; the command exits with 1 when any target
# had a finding. A finding is replayed with: <program> <file>.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(realpath -m "${BUILD_DIR:-$root/build-fuzz}")"
seconds=""
jobs=""
only=""
smoke=0
do_build=1
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds="$2"; shift 2 ;;
    --jobs) jobs="$2"; shift 2 ;;
    --only) only="$2"; shift 2 ;;
    --smoke) smoke=1; shift ;;
    --no-build) do_build=0; shift ;;
    *) echo "fuzz.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
if [ -z "$seconds" ]; then
  if [ "$smoke" = 1 ]; then seconds=5; else seconds=600; fi
fi
if [ -z "$jobs" ]; then
  if [ "$smoke" = 1 ]; then jobs="${CTEST_PARALLEL_LEVEL:-$(nproc)}"; else jobs=4; fi
fi

if [ "$do_build" = 1 ]; then
  launcher=()
  if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  opt=()
  if [ -n "${VELKO_FUZZ_OPT:-}" ]; then opt=(-DVELKO_FUZZ_OPT="$VELKO_FUZZ_OPT"); fi
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DVELKO_FUZZ=ON "${launcher[@]}" "${opt[@]}" >/dev/null
  cmake --build "$build" --target velko_fuzz -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
fi

list="$build/fuzz_targets.txt"
if [ ! -s "$list" ]; then
  echo "fuzz.sh: $list is missing: configure with -DVELKO_FUZZ=ON first" >&2
  exit 2
fi

# Each target's run folder is made afresh when the target starts, so two
# runs of different targets may share the build folder.
work="$build/fuzz-run"
findings="$build/fuzz-findings"
mkdir -p "$work" "$findings"

# Everything a target prints goes to its log; leaks are findings; the pause
# before a slow input counts as a hang is generous (the machine is shared).
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:symbolize=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export VELKO_SOUND_DEVICE="${VELKO_SOUND_DEVICE:-null}"

run_one() {
  local name="$1" prog="$2" dict="$3" regress="$4"
  local seeds="$work/$name/seeds" out="$findings/$name" corpus log="$work/$name/log"
  rm -rf "${work:?}/$name"
  mkdir -p "$seeds" "$out"
  rm -f "$out"/crash-* "$out"/leak-* "$out"/timeout-* "$out"/oom-* "$out"/log
  if ! VELKO_FUZZ_SEEDS="$seeds" "$prog" >"$work/$name/seeds.log" 2>&1; then
    echo "$name|0|0|0|seeds failed (see $work/$name/seeds.log)" >"$work/$name/result"
    return
  fi
  if [ "$smoke" = 1 ]; then
    corpus="$work/$name/corpus"
  else
    corpus="$build/fuzz-corpus/$name"
  fi
  mkdir -p "$corpus"
  local args=(-max_total_time="$seconds" -timeout=25 -rss_limit_mb=2560 -max_len=65536
              -print_final_stats=1 -artifact_prefix="$out/")
  if [ -n "$dict" ]; then args+=(-dict="$dict"); fi
  local rc=0
  local dirs=("$corpus" "$seeds")
  if [ -n "$regress" ]; then dirs+=("$regress"); fi
  (cd "$work/$name" && "$prog" "${args[@]}" "${dirs[@]}") >"$log" 2>&1 || rc=$?
  local execs units found=""
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  units=$(find "$corpus" -type f | wc -l)
  found=$(find "$out" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
  if [ "$rc" != 0 ] && [ "$found" = 0 ]; then found=1; fi
  if [ "$found" != 0 ]; then cp "$log" "$out/log"; fi
  echo "$name|$seconds|${execs:-?}|$units|$found" >"$work/$name/result"
}

names=()
while IFS='|' read -r name prog dict regress; do
  [ -z "$name" ] && continue
  if [ -n "$only" ] && ! [[ "$name" =~ $only ]]; then continue; fi
  names+=("$name")
  run_one "$name" "$prog" "$dict" "$regress" &
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
done <"$list"
wait

if [ ${#names[@]} -eq 0 ]; then
  echo "fuzz.sh: no target matches '$only'" >&2
  exit 2
fi

bad=0
printf '%-28s %8s %12s %8s %9s\n' target seconds executions corpus findings
for name in "${names[@]}"; do
  IFS='|' read -r n s e u f <"$work/$name/result"
  printf '%-28s %8s %12s %8s %9s\n' "$n" "$s" "$e" "$u" "$f"
  if [ "$f" != 0 ]; then
    bad=1
    echo "    -> $findings/$name (log: $findings/$name/log)"
  fi
done
exit "$bad"
