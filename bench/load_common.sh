# Shared steps of the load scripts under bench/, sourced by them:
#     source "$(dirname "$0")/../load_common.sh"
# It sets `work` (a temporary folder, removed at the end), builds the release
# server into `$build`, and stops every process it started, by the ids it
# noted, when the script ends. Only loopback addresses are used.

work=$(mktemp -d)
started_pids=()
# Stops only what the script started.
load_cleanup() {
  set +e
  for pid in "${started_pids[@]}"; do
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  rm -rf "$work"
}
trap load_cleanup EXIT

# load_build BUILD-DIR TARGET...: a release build of the targets.
load_build() {
  local dir=$1
  shift
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHALVORN_TESTS=OFF >/dev/null
  fi
  cmake --build "$dir" --target "$@" >/dev/null
}

# load_start_server DATA-DIR [VAR=value...]: starts the headless server on
# the data directory (made and seeded on the first start) and waits until it
# listens; `server_pid` is its process id.
load_start_server() {
  local data=$1
  shift
  env HALVORN_DATA_DIR="$data" "$@" "$build/halvorn_server" >/dev/null 2>"$work/server.log" &
  server_pid=$!
  started_pids+=("$server_pid")
  for _ in $(seq 1 300); do
    grep -q "listening on" "$work/server.log" 2>/dev/null && return 0
    kill -0 "$server_pid" 2>/dev/null || { cat "$work/server.log" >&2; exit 1; }
    sleep 0.1
  done
  echo "server did not start" >&2
  exit 1
}

# load_start_nginx PORT 'location ... { ... }'...: nginx (nginx-light) as the
# current user on 127.0.0.1:PORT with the given locations, ready when this
# returns. The files it serves must be readable by the worker processes.
load_start_nginx() {
  local port=$1
  shift
  chmod -R a+rX "$work"
  {
    cat <<CONF
user $(id -un) $(id -gn);
worker_processes auto;
worker_rlimit_nofile 8192;
daemon off;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 4096; }
http {
    access_log off;
    client_body_temp_path $work/nginx-body;
    proxy_temp_path $work/nginx-proxy;
    fastcgi_temp_path $work/nginx-fastcgi;
    uwsgi_temp_path $work/nginx-uwsgi;
    scgi_temp_path $work/nginx-scgi;
    default_type application/json;
    server {
        listen 127.0.0.1:$port;
CONF
    printf '        %s\n' "$@"
    printf '    }\n}\n'
  } >"$work/nginx.conf"
  nginx -c "$work/nginx.conf" -p "$work" >/dev/null 2>"$work/nginx-start.log" &
  started_pids+=("$!")
  for _ in $(seq 1 100); do
    curl -s -o /dev/null "http://127.0.0.1:$port/" && return 0
    sleep 0.1
  done
  cat "$work/nginx-start.log" "$work/nginx-error.log" >&2
  exit 1
}

# load_measure CONNECTIONS WRK-ARGS... prints "requests/s p99" of one wrk run
# of `$duration` on `$threads` threads (never more threads than connections).
load_measure() {
  local connections=$1
  shift
  local t=$((threads < connections ? threads : connections))
  local out rps p99
  out=$(wrk -c"$connections" -t"$t" -d"$duration" --latency "$@")
  rps=$(awk '/^Requests\/sec:/ { print $2 }' <<<"$out")
  p99=$(awk '$1 == "99%" { print $2 }' <<<"$out")
  # A route measured for its refusal (a 404) answers nothing else.
  if [ -z "${refusals_expected:-}" ] && grep -q "Non-2xx\|Socket errors" <<<"$out"; then
    echo "errors in $* at -c$connections: $(grep "Non-2xx\|Socket errors" <<<"$out" | tr -s ' ')" >&2
  fi
  echo "$rps $p99"
}

# load_ratio A B: A / B to three places.
load_ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

# load_compare LABEL CONNECTIONS HALVORN-URL NGINX-URL [WRK-ARGS...]: one row
# of halvorn beside nginx; the extra arguments go to the halvorn run only.
load_compare() {
  local label=$1 connections=$2 ours=$3 theirs=$4
  shift 4
  local h_rps h_p99 n_rps n_p99
  read -r h_rps h_p99 < <(load_measure "$connections" "$@" "$ours")
  read -r n_rps n_p99 < <(load_measure "$connections" "$theirs")
  printf '%-28s %6s %12s %10s %12s %10s %7s\n' "$label" "$connections" "$h_rps" "$h_p99" "$n_rps" "$n_p99" \
    "$(load_ratio "$h_rps" "$n_rps")"
}

load_header() {
  printf '%-28s %6s %12s %10s %12s %10s %7s\n' route conns halvorn_rps p99 nginx_rps p99 ratio
}
