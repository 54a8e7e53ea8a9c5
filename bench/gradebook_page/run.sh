#!/usr/bin/env bash
# The gradebook page of a 200 by 200 course in headless Chromium: the times
# from opening the page to its first rows and to the whole grid, next to the
# command's own time. Run by hand, never by `make check`:
#     bench/gradebook_page/run.sh [build-dir] [size]   (default build/check, 200)
# Uses the browser test's loopback host (built by `make build-check`); the
# figures land in build-dir/test-artifacts/ui/gradebook-scale.json.
set -euo pipefail

cd "$(dirname "$0")/../.."
build=${1:-build/check}
size=${2:-200}
cmake --build "$build" --target halvorn_ui_host >/dev/null
HALVORN_UI_HOST="$build/halvorn_ui_host" \
HALVORN_UI_ARTIFACTS="$build/test-artifacts/ui" \
HALVORN_GRADEBOOK_SCALE="$size" \
  node --test tests/ui/gradebook_scale.test.mjs
