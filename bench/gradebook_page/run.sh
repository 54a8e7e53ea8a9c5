#!/usr/bin/env bash
# The gradebook page of large courses in headless Chromium, one run per size
# (P pupils by A assignments): the times from opening the page to its first
# rows and to a settled grid, the time to scroll from the first pupil to the
# last, the page's JavaScript heap and DOM nodes, next to the command's own
# time and the machine's load. Run by hand, never by `make check`:
#     bench/gradebook_page/run.sh [build-dir] [PxA ...]
#         (default build/check, 60x60 100x100 200x200 400x200)
# Uses the browser test's loopback host (built by `make build-check`); the
# figures land in build-dir/test-artifacts/ui/gradebook-scale.jsonl. For the
# optimised build's figures, give an optimised tree with the tests on, e.g.
#     cmake -S . -B build/release-bench -G Ninja -DCMAKE_BUILD_TYPE=Release
set -euo pipefail

cd "$(dirname "$0")/../.."
build=${1:-build/check}
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(60x60 100x100 200x200 400x200)
cmake --build "$build" --target halvorn_ui_host >/dev/null
artifacts="$build/test-artifacts/ui"
mkdir -p "$artifacts"
rm -f "$artifacts/gradebook-scale.jsonl"
for size in "${sizes[@]}"; do
  echo "load average before ${size}: $(cut -d' ' -f1-3 /proc/loadavg)"
  HALVORN_UI_HOST="$build/halvorn_ui_host" \
  HALVORN_UI_ARTIFACTS="$artifacts" \
  HALVORN_GRADEBOOK_SCALE="$size" \
    node --test --test-name-pattern='opens at once' tests/ui/gradebook_scale.test.mjs \
      >"$artifacts/gradebook-scale-$size.log" 2>&1 || { cat "$artifacts/gradebook-scale-$size.log"; exit 1; }
done
cat "$artifacts/gradebook-scale.jsonl"
