#!/usr/bin/env bash
# The gradebook pages of large courses in headless Chromium, one run per size
# (P pupils by A assignments): the desktop's page and, beside it, the web
# portal's page of the same size with seven scores in ten given. For each,
# the times from the click that opens the gradebook to its first rows and to
# a settled page, the time to scroll from the first pupil to the last, the
# page's JavaScript heap and DOM nodes (the desktop's next to the command's
# own time, the portal's next to its gradebook answer), and the machine's
# load. Run by hand, never by `make check`:
#     bench/gradebook_page/run.sh [build-dir] [PxA ...]
#         (default build/check; the desktop at 60x60 100x100 200x200 400x200
#         250x100 1000x400, the portal at 250x100 1000x400; given sizes are
#         run on both pages)
# Uses the browser tests' loopback hosts (built by `make build-check`); the
# figures land in build-dir/test-artifacts/ui/gradebook-scale.jsonl and a
# table of the two pages side by side ends the output. For the optimised
# build's figures, give an optimised tree with the tests on, e.g.
#     cmake -S . -B build/release-bench -G Ninja -DCMAKE_BUILD_TYPE=Release
set -euo pipefail

cd "$(dirname "$0")/../.."
build=${1:-build/check}
shift || true
desktop_sizes=("$@")
portal_sizes=("$@")
if [ ${#desktop_sizes[@]} -eq 0 ]; then
  desktop_sizes=(60x60 100x100 200x200 400x200 250x100 1000x400)
  portal_sizes=(250x100 1000x400)
fi
cmake --build "$build" --target halvorn_ui_host halvorn_portal_host >/dev/null
artifacts="$build/test-artifacts/ui"
mkdir -p "$artifacts"
rm -f "$artifacts/gradebook-scale.jsonl"

# run <page> <size> <variable> <test file> <test name pattern>
run() {
  echo "load average before the ${1} at ${2}: $(cut -d' ' -f1-3 /proc/loadavg)"
  env HALVORN_UI_HOST="$build/halvorn_ui_host" \
    HALVORN_PORTAL_HOST="$build/halvorn_portal_host" \
    HALVORN_UI_ARTIFACTS="$artifacts" \
    "$3=$2" \
    node --test --test-name-pattern="$5" "$4" \
      >"$artifacts/gradebook-scale-$1-$2.log" 2>&1 || { cat "$artifacts/gradebook-scale-$1-$2.log"; exit 1; }
}
for size in "${desktop_sizes[@]}"; do
  run desktop "$size" HALVORN_GRADEBOOK_SCALE tests/ui/gradebook_scale.test.mjs 'opens at once'
done
for size in "${portal_sizes[@]}"; do
  run portal "$size" HALVORN_PORTAL_GRADEBOOK_SCALE tests/ui/portal_gradebook.test.mjs 'opens at once'
done
cat "$artifacts/gradebook-scale.jsonl"

# The two pages side by side, by size: the click to the first rows and to a
# settled page, and the heap; the portal's course has its scores given, the
# desktop's none.
node -e '
const lines = require("fs").readFileSync(process.argv[1], "utf8").trim().split("\n").map(JSON.parse);
const sizes = [...new Set(lines.map((l) => `${l.pupils}x${l.assignments}`))];
const of = (page, size) => lines.find((l) => (l.page ?? "desktop") === page && `${l.pupils}x${l.assignments}` === size);
const cell = (l, extra) => (l ? `${l.open_to_first_rows_ms} / ${l.open_to_settled_page_ms ?? l.open_to_settled_grid_ms} ms, ${l.js_heap_mb} MB${extra(l)}` : "—");
console.log("\nfirst rows / settled, heap   portal (answer)                      desktop (reference)");
for (const size of sizes)
  console.log(`${size.padEnd(29)}${cell(of("portal", size), (l) => ` (${l.gradebook_answer_mb} MB)`).padEnd(37)}${cell(of("desktop", size), () => "")}`);
' "$artifacts/gradebook-scale.jsonl"
