#!/usr/bin/env bash
# Load test of the web portal on the headless server: the teacher's course
# list with a signed-in cookie beside nginx serving the same bytes, and forty
# sign-ins at once against the time of one. Run by hand, never by
# `make check`:
#     bench/portal_load/run.sh [build-dir]      (default build/sync-release)
# Needs wrk, nginx (nginx-light), curl and sqlite3 (scripts/install-deps).
# Every request goes to 127.0.0.1 only; each wrk run is bounded by its
# duration.
set -euo pipefail

cd "$(dirname "$0")/../.."
build=${1:-build/sync-release}
duration=${DURATION:-10s}
connections=${CONNECTIONS:-64}
threads=${THREADS:-4}
sign_ins=${SIGN_INS:-40}
sync_port=8766
nginx_port=${NGINX_PORT:-18767}
base="http://127.0.0.1:$sync_port"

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

# The demo passwords are the seed's own unless the environment sets them.
teacher_password=${HALVORN_DEMO_TEACHER_PASSWORD:-gorvish586}
HALVORN_DATA_DIR="$work/data" HALVORN_DEMO_TEACHER_PASSWORD="$teacher_password" \
  "$build/halvorn_server" >/dev/null 2>"$work/server.log" &
server_pid=$!
for _ in $(seq 1 300); do
  grep -q "listening on" "$work/server.log" 2>/dev/null && break
  kill -0 "$server_pid" 2>/dev/null || { cat "$work/server.log" >&2; exit 1; }
  sleep 0.1
done
grep -q "listening on" "$work/server.log" || { echo "server did not start" >&2; exit 1; }

# Twenty courses for the teacher, each with fifty pupils.
sqlite3 "$work/data/halvorn.db" <<'SQL'
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20)
INSERT INTO courses (id, title, code, teacher_id, school_id, created_at, updated_at)
SELECT 'load-course-' || i, 'Course ' || i, 'C' || i, c.teacher_id, c.school_id,
       '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00'
FROM n, (SELECT teacher_id, school_id FROM courses LIMIT 1) c;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50)
INSERT INTO users (id, email, name, role, password_hash, created_at, updated_at)
SELECT 'load-pupil-' || i, 'pupil' || i || '@load.test', 'Pupil ' || i, 'student', 'x',
       '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00' FROM n;
INSERT INTO enrollments (id, course_id, student_id, status, enrolled_at)
SELECT c.id || '/' || u.id, c.id, u.id, 'active', '2026-01-01T00:00:00+00:00'
FROM courses c, users u WHERE c.id LIKE 'load-course-%' AND u.id LIKE 'load-pupil-%';
SQL

login_body=$(printf '{"email":"teacher@%s","password":"%s"}' \
  "$(sqlite3 "$work/data/halvorn.db" "SELECT substr(email, instr(email, '@') + 1) FROM users WHERE role = 'teacher' LIMIT 1")" \
  "$teacher_password")
sign_in() {
  curl -sf -o /dev/null -D - -H 'Content-Type: application/json' -d "$login_body" "$base/api/web/login"
}
cookie=$(sign_in | awk -F'[:;] *' 'tolower($1) == "set-cookie" { print $2 }')
[ -n "$cookie" ] || { echo "sign-in failed" >&2; exit 1; }

mkdir -p "$work/static"
curl -sf -H "Cookie: $cookie" "$base/api/web/teacher/courses" -o "$work/static/courses.json"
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
        location = /api/web/teacher/courses { alias $work/static/courses.json; }
    }
}
CONF
nginx -c "$work/nginx.conf" -p "$work" >/dev/null 2>"$work/nginx-start.log" &
nginx_pid=$!
for _ in $(seq 1 100); do
  curl -sf "http://127.0.0.1:$nginx_port/api/web/teacher/courses" -o /dev/null && break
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

printf 'course list: %s bytes, wrk -c%s -t%s -d%s, %s cores\n' \
  "$(stat -c %s "$work/static/courses.json")" "$connections" "$threads" "$duration" "$(nproc)"
printf '%-26s %14s %10s %14s %10s %8s\n' route halvorn_rps p99 nginx_rps p99 ratio
read -r h_rps h_p99 < <(measure -H "Cookie: $cookie" "$base/api/web/teacher/courses")
read -r n_rps n_p99 < <(measure "http://127.0.0.1:$nginx_port/api/web/teacher/courses")
ratio=$(awk -v a="$h_rps" -v b="$n_rps" 'BEGIN { printf "%.3f", a / b }')
printf '%-26s %14s %10s %14s %10s %8s\n' "/api/web/teacher/courses" "$h_rps" "$h_p99" "$n_rps" "$n_p99" "$ratio"

# Sign-ins: one alone, then many at once. On the password pool they run side
# by side, so the batch takes about sign_ins / pool-threads times one.
seconds() { date +%s.%N; }
start=$(seconds); sign_in >/dev/null; one=$(awk -v a="$start" -v b="$(seconds)" 'BEGIN { print b - a }')
start=$(seconds)
seq 1 "$sign_ins" | xargs -P "$sign_ins" -I{} sh -c "curl -sf -o /dev/null -w '%{http_code}\n' \
  -H 'Content-Type: application/json' -d '$login_body' '$base/api/web/login'" >"$work/codes.txt" || true
all=$(awk -v a="$start" -v b="$(seconds)" 'BEGIN { print b - a }')
ok=$(grep -c '^200$' "$work/codes.txt" || true)
pool=$(( $(nproc) < 2 ? 2 : ( $(nproc) > 8 ? 8 : $(nproc) ) ))
printf '\nsign-ins: one %.3fs; %s at once %.3fs (%s answered 200); in series %.3fs; ideal on %s threads %.3fs\n' \
  "$one" "$sign_ins" "$all" "$ok" "$(awk -v o="$one" -v n="$sign_ins" 'BEGIN { print o * n }')" "$pool" \
  "$(awk -v o="$one" -v n="$sign_ins" -v p="$pool" 'BEGIN { print o * n / p }')"

# Another route during the batch: its slowest answer shows whether the
# sign-ins held the server's threads.
seq 1 "$sign_ins" | xargs -P "$sign_ins" -I{} sh -c "curl -sf -o /dev/null \
  -H 'Content-Type: application/json' -d '$login_body' '$base/api/web/login'" &
batch=$!
sleep 0.05
worst=0
for _ in $(seq 1 20); do
  t=$(curl -sf -o /dev/null -w '%{time_total}' -H "Cookie: $cookie" "$base/api/web/teacher/courses")
  worst=$(awk -v a="$worst" -v b="$t" 'BEGIN { print (b > a) ? b : a }')
done
wait "$batch" || true
printf 'course list during the batch: slowest of 20 answers %.4fs\n' "$worst"
