#!/usr/bin/env bash
# Load test of the headless server's sync routes, next to nginx serving the
# same bytes as static files. Run by hand, never by `make check`:
#     bench/sync_load/run.sh [build-dir]      (default build/sync-release)
# Needs wrk, nginx (nginx-light) and sqlite3 (scripts/install-deps). Every
# request goes to 127.0.0.1 only; each wrk run is bounded by its duration.
set -euo pipefail

cd "$(dirname "$0")/../.."
build=${1:-build/sync-release}
duration=${DURATION:-10s}
connections=${CONNECTIONS:-64}
threads=${THREADS:-4}
sync_port=8766
nginx_port=${NGINX_PORT:-18766}

if [ ! -x "$build/halvorn_server" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHALVORN_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target halvorn_server >/dev/null

work=$(mktemp -d)
server_pid=""
nginx_pid=""
# Stops only what this script started, by the ids it noted.
cleanup() {
  set +e
  for pid in $server_pid $nginx_pid; do
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT

# The server makes and seeds its database on the first start.
HALVORN_DATA_DIR="$work/data" "$build/halvorn_server" >/dev/null 2>"$work/server.log" &
server_pid=$!
for _ in $(seq 1 300); do
  grep -q "listening on" "$work/server.log" 2>/dev/null && break
  kill -0 "$server_pid" 2>/dev/null || { cat "$work/server.log" >&2; exit 1; }
  sleep 0.1
done
grep -q "listening on" "$work/server.log" || { echo "server did not start" >&2; exit 1; }

# A fixture of some size: a thousand extra accounts in the document.
sqlite3 "$work/data/halvorn.db" <<'SQL'
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000)
INSERT INTO users (id, email, name, role, password_hash, created_at, updated_at, phone)
SELECT 'load-' || i, 'pupil' || i || '@load.test', 'Pupil ' || i, 'student', 'x',
       '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00', NULL FROM n;
SQL
token=$(sqlite3 "$work/data/halvorn.db" "SELECT value FROM settings WHERE key = 'sync_token'")

mkdir -p "$work/static"
curl -sf "http://127.0.0.1:$sync_port/api/sync/info" -o "$work/static/info.json"
curl -sf -H "x-sync-token: $token" "http://127.0.0.1:$sync_port/api/sync/backup" -o "$work/static/backup.json"
chmod -R a+rX "$work"

cat >"$work/nginx.conf" <<CONF
user $(id -un) $(id -gn);
worker_processes auto;
daemon off;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 1024; }
http {
    access_log off;
    client_body_temp_path $work/nginx-body;
    proxy_temp_path $work/nginx-proxy;
    fastcgi_temp_path $work/nginx-fastcgi;
    uwsgi_temp_path $work/nginx-uwsgi;
    scgi_temp_path $work/nginx-scgi;
    default_type application/json;
    server {
        listen 127.0.0.1:$nginx_port;
        location = /api/sync/info { alias $work/static/info.json; }
        location = /api/sync/backup { alias $work/static/backup.json; }
    }
}
CONF
nginx -c "$work/nginx.conf" -p "$work" >/dev/null 2>"$work/nginx-start.log" &
nginx_pid=$!
for _ in $(seq 1 100); do
  curl -sf "http://127.0.0.1:$nginx_port/api/sync/info" -o /dev/null && break
  sleep 0.1
done

# "requests/s p99" of one wrk run.
measure() {
  local out
  out=$(wrk -c"$connections" -t"$threads" -d"$duration" --latency "$@")
  local rps p99
  rps=$(awk '/^Requests\/sec:/ { print $2 }' <<<"$out")
  p99=$(awk '$1 == "99%" { print $2 }' <<<"$out")
  if grep -q "Non-2xx" <<<"$out"; then
    echo "non-2xx answers in: $*" >&2
  fi
  echo "$rps $p99"
}

printf 'document: %s bytes, wrk -c%s -t%s -d%s, %s cores\n' \
  "$(stat -c %s "$work/static/backup.json")" "$connections" "$threads" "$duration" "$(nproc)"
printf '%-22s %14s %10s %14s %10s %8s\n' route halvorn_rps p99 nginx_rps p99 ratio
for route in info backup; do
  headers=()
  [ "$route" = backup ] && headers=(-H "x-sync-token: $token")
  read -r h_rps h_p99 < <(measure "${headers[@]}" "http://127.0.0.1:$sync_port/api/sync/$route")
  read -r n_rps n_p99 < <(measure "http://127.0.0.1:$nginx_port/api/sync/$route")
  ratio=$(awk -v a="$h_rps" -v b="$n_rps" 'BEGIN { printf "%.3f", a / b }')
  printf '%-22s %14s %10s %14s %10s %8s\n' "/api/sync/$route" "$h_rps" "$h_p99" "$n_rps" "$n_p99" "$ratio"
done
