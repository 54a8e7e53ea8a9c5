#!/usr/bin/env bash
# Load test of the headless server's sync routes, next to nginx serving the
# same bytes as static files. Run by hand, never by `make check`:
#     bench/sync_load/run.sh [build-dir]      (default build/sync-release)
# Needs wrk, nginx (nginx-light), curl and sqlite3 (scripts/install-deps check).
# Every request goes to 127.0.0.1 only; each wrk run is bounded by its
# duration.
set -euo pipefail

cd "$(dirname "$0")/../.."
build=${1:-build/sync-release}
duration=${DURATION:-10s}
threads=${THREADS:-4}
info_connections=${CONNECTIONS:-64 256 1000}
backup_connections=${BACKUP_CONNECTIONS:-1 4 8}
accounts=${ACCOUNTS:-60000}
sync_port=8766
nginx_port=${NGINX_PORT:-18766}
base="http://127.0.0.1:$sync_port"
source bench/load_common.sh

load_build "$build" halvorn_server

# pin_cores CORES PIDS: every thread of each process to the cores.
pin_cores() {
  local cores=$1 pid
  for pid in $2; do
    taskset -a -p -c "$cores" "$pid" >/dev/null || return 1
  done
}
# The nginx processes: the master and its workers.
nginx_pids() {
  local master
  master=$(cat "$work/nginx.pid")
  echo "$master $(pgrep -P "$master" | tr '\n' ' ')"
}
# CPU time of the processes so far, in clock ticks.
cpu_ticks() {
  local pid total=0
  for pid in $1; do
    total=$((total + $(awk '{ print $14 + $15 }' "/proc/$pid/stat")))
  done
  echo "$total"
}
# pinned_measure CONNECTIONS PIDS URL prints "requests/s cpu-per-request" of
# one wrk run on the cores the servers do not have.
pinned_measure() {
  local connections=$1 pids=$2 url=$3 before after out rps requests
  before=$(cpu_ticks "$pids")
  out=$(taskset -c "2-$(($(nproc) - 1))" wrk -c"$connections" -t6 -d"$duration" "$url")
  after=$(cpu_ticks "$pids")
  # Each answer is the 404 it asks for; a socket error is a fault.
  if grep -q "Socket errors" <<<"$out"; then
    echo "errors in $url at -c$connections: $(grep "Socket errors" <<<"$out" | tr -s ' ')" >&2
  fi
  rps=$(awk '/^Requests\/sec:/ { print $2 }' <<<"$out")
  requests=$(awk '/ requests in / { print $1 }' <<<"$out")
  awk -v rps="$rps" -v ticks=$((after - before)) -v hz="$(getconf CLK_TCK)" -v n="$requests" \
    'BEGIN { printf "%s %.1fus\n", rps, ticks / hz / n * 1e6 }'
}
load_start_server "$work/data"

# A document of some size: extra accounts, each one row of the users table.
sqlite3 "$work/data/halvorn.db" <<SQL
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $accounts)
INSERT INTO users (id, email, name, role, password_hash, created_at, updated_at, phone)
SELECT 'load-' || i, 'pupil' || i || '@load.test', 'Pupil ' || i, 'student',
       '\$2b\$12\$abcdefghijklmnopqrstuuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ01',
       '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00', NULL FROM n;
SQL
token=$(sqlite3 "$work/data/halvorn.db" "SELECT value FROM settings WHERE key = 'sync_token'")

mkdir -p "$work/static"
curl -sf "$base/api/sync/info" -o "$work/static/info.json"
curl -sf -H "x-sync-token: $token" "$base/api/sync/backup" -o "$work/static/backup.json"
load_start_nginx "$nginx_port" \
  "location = /api/sync/info { alias $work/static/info.json; }" \
  "location = /api/sync/backup { alias $work/static/backup.json; }"
theirs="http://127.0.0.1:$nginx_port"

# nginx runs one worker process per core, as halvorn_server runs one thread
# per core that moves bytes (and answers the info route).
printf 'document: %s bytes, wrk -t%s -d%s, %s cores; load average %s\n' \
  "$(stat -c %s "$work/static/backup.json")" "$threads" "$duration" "$(nproc)" "$(cut -d' ' -f1-3 /proc/loadavg)"
load_header
for c in $info_connections; do
  load_compare /api/sync/info "$c" "$base/api/sync/info" "$theirs/api/sync/info"
done
# A path that no route carries: the router's empty 404 with the shared
# headers, beside nginx's own 404 page for a file it does not have.
for c in $info_connections; do
  refusals_expected=1 load_compare "404 (no such route)" "$c" "$base/api/sync/nothing-here" "$theirs/api/sync/nothing-here"
done
# On 8 cores wrk's four threads run out first: at about 250,000 requests a
# second they are busy all the time, whichever server answers, and a cheaper
# server cannot show it. So the same 404 again with each server held to
# two cores and wrk on the other six, where the server is what runs out:
# its requests per second, and the CPU time each request cost it.
if [ "$(nproc)" -ge 8 ]; then
  pinned_404=$(pin_cores 0-1 "$server_pid" && pin_cores 0-1 "$(nginx_pids)" && echo yes) || pinned_404=
fi
if [ -n "${pinned_404:-}" ]; then
  printf '\n404, each server on cores 0-1, wrk -t6 on cores 2-%s\n' "$(($(nproc) - 1))"
  printf '%-28s %6s %12s %10s %12s %10s %7s\n' route conns halvorn_rps "cpu/req" nginx_rps "cpu/req" ratio
  for c in $info_connections; do
    read -r h_rps h_cpu < <(pinned_measure "$c" "$server_pid" "$base/api/sync/nothing-here")
    read -r n_rps n_cpu < <(pinned_measure "$c" "$(nginx_pids)" "$theirs/api/sync/nothing-here")
    printf '%-28s %6s %12s %10s %12s %10s %7s\n' "404 (no such route)" "$c" "$h_rps" "$h_cpu" "$n_rps" "$n_cpu" \
      "$(load_ratio "$h_rps" "$n_rps")"
  done
  pin_cores "0-$(($(nproc) - 1))" "$server_pid"
  pin_cores "0-$(($(nproc) - 1))" "$(nginx_pids)"
fi

for c in $backup_connections; do
  load_compare "/api/sync/backup (token)" "$c" "$base/api/sync/backup" "$theirs/api/sync/backup" \
    -H "x-sync-token: $token"
done

# The info route while backups are fetched without a pause: each export reads
# beside the Database lock while it writes its file, then sends it.
wrk -c4 -t2 -d"$duration" -H "x-sync-token: $token" "$base/api/sync/backup" >"$work/exports.txt" &
exports=$!
sleep 0.5
read -r d_rps d_p99 < <(load_measure 16 "$base/api/sync/info")
wait "$exports"
printf '%-28s %6s %12s %10s   (beside %s backups/s)\n' "/api/sync/info during exports" 16 "$d_rps" "$d_p99" \
  "$(awk '/^Requests\/sec:/ { print $2 }' "$work/exports.txt")"
