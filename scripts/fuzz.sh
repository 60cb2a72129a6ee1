#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer and runs every one of them for a while (default 60 s):
#   scripts/fuzz.sh [seconds] [target-name-filter]
# Each target runs in a fresh platform prefix of its own and writes what it finds (crash, leak, timeout and
# slow-input files, and its log) below a folder of this run in the findings folder, outside the checkout:
# DM_FUZZ_OUT, default ${TMPDIR:-/tmp}/duskmire-fuzz. A target that finds something does not stop the others; the script lists
# the findings at the end and exits with 1 when there are any. DM_FUZZ_JOBS limits the build's parallel jobs.
set -uo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$top"
seconds="${1:-60}"
filter="${2:-}"
out="${DM_FUZZ_OUT:-${TMPDIR:-/tmp}/duskmire-fuzz}"
case "$(realpath -m "$out")/" in
  "$top"/*)
    echo "fuzz: the findings folder $out lies inside the checkout; choose another with DM_FUZZ_OUT" >&2
    exit 2
    ;;
esac
set -e
bash scripts/setup.sh >/dev/null
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DDM_FUZZ=ON -DDM_SANITIZE=ON -DDM_BENCH=OFF >/dev/null
cmake --build build-fuzz -j "${DM_FUZZ_JOBS:-$(nproc)}"
set +e
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$top/cmake/ubsan.supp"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
out="$out/$(date -u +%Y%m%d-%H%M%S)-$$"
mkdir -p "$out"
failed=()
for exe in $(find build-fuzz/fuzz -type f -name 'fuzz_*' -perm -u+x | sort); do
  name=$(basename "$exe")
  [ -n "$filter" ] && [[ "$name" != *"$filter"* ]] && continue
  corpus="build-fuzz/corpus/$name"
  findings="$out/$name"
  prefix="$out/prefix/$name"
  rm -rf "$prefix"
  mkdir -p "$corpus" "$findings" "$prefix"
  seeds=$(sed -n 's/^seeds=//p' "$exe.seeds" 2>/dev/null || true)
  echo "== $name for ${seconds}s"
  # The target runs in its findings folder, so that nothing it writes lands in the checkout.
  (cd "$findings" && DUSKMIRE_PREFIX="$prefix" "$top/$exe" -max_total_time="$seconds" -timeout=10 \
    -artifact_prefix="$findings/" "$top/$corpus" ${seeds:+"$seeds"}) >"$findings/fuzz.log" 2>&1
  status=$?
  tail -n 3 "$findings/fuzz.log"
  if [ "$status" -ne 0 ] || compgen -G "$findings/crash-*" >/dev/null || compgen -G "$findings/leak-*" >/dev/null ||
     compgen -G "$findings/timeout-*" >/dev/null || compgen -G "$findings/oom-*" >/dev/null; then
    failed+=("$name")
  fi
done
if [ "${#failed[@]}" -gt 0 ]; then
  echo "fuzz: findings of ${#failed[@]} target(s), in $out:"
  for name in "${failed[@]}"; do
    echo "  $name: $(ls "$out/$name" | grep -v '^fuzz.log$' | tr '\n' ' ')(log: $out/$name/fuzz.log)"
  done
  exit 1
fi
echo "fuzz: no findings"
