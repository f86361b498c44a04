#!/usr/bin/env bash
# run_shards.sh <shards> <program> [arguments...]
#
# One CTest entry that runs every GoogleTest shard of a test program at the
# same time, each in a process of its own, and fails when any shard fails.
# For a program whose tests mostly wait for threads answering in real time
# and so must not share the machine with other test programs: its shards
# still share the time they wait. Each shard's output follows the other's,
# whole, once both have ended.
set -uo pipefail
shards=$1
shift
[[ $shards =~ ^[1-9][0-9]*$ ]] || { echo "run_shards: the number of shards first" >&2; exit 2; }
(($#)) || { echo "run_shards: no program" >&2; exit 2; }

out=$(mktemp -d "${TMPDIR:-/tmp}/qm_shards.XXXXXX") || exit 1
pids=()
# shellcheck disable=SC2317  # run by the traps
stop_shards() {
  local p
  for p in "${pids[@]+"${pids[@]}"}"; do kill -TERM "$p" 2>/dev/null || true; done
}
trap 'wait; rm -rf "$out"' EXIT
trap 'stop_shards; exit 130' INT
trap 'stop_shards; exit 143' TERM

for ((index = 0; index < shards; ++index)); do
  # Killed with this script (CTest's time limit kills only the command it
  # started), rather than left running on their own.
  GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$index setpriv --pdeathsig KILL "$@" >"$out/$index.log" 2>&1 &
  pids+=("$!")
done
status=0
for ((index = 0; index < shards; ++index)); do
  code=0
  wait "${pids[$index]}" || code=$?
  echo "== shard $index of $shards: exit status $code"
  cat "$out/$index.log"
  ((code == 0)) || status=1
done
exit $status
