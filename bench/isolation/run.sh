#!/usr/bin/env bash
# No request holds up another, measured on the headless server with wrk:
# the sync info route alone and beside a loop of backup fetches of a big
# school, and the teacher's course list at 64 connections alone and while
# the same school is imported once more; then a flood of wrong PINs at
# the class hub beside a checked-in pupil (bench_pin_flood). Run by hand,
# never by `make check`:
#     bench/isolation/run.sh [server-build-dir] [bench-build-dir]
# (defaults build/release and build/bench-release: release builds, the
# first of halvorn_server, the second of bench_pin_flood, made when missing).
# Needs wrk, curl and sqlite3 (scripts/install-deps check). Every request goes to
# 127.0.0.0/8 only; each wrk run is bounded by its duration.
set -euo pipefail

cd "$(dirname "$0")/../.."
build=${1:-build/release}
bench_build=${2:-build/bench-release}
duration=${DURATION:-10s}
connections=${CONNECTIONS:-64}
threads=${THREADS:-4}
accounts=${ACCOUNTS:-600000}
runs=${RUNS:-2}
sync_port=8766
base="http://127.0.0.1:$sync_port"
source bench/load_common.sh

load_build "$build" halvorn_server
# The benchmarks are built only beside the tests.
if [ ! -f "$bench_build/build.ninja" ]; then
  cmake -S . -B "$bench_build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHALVORN_TESTS=ON >/dev/null
fi
cmake --build "$bench_build" --target bench_pin_flood >/dev/null
teacher_password=${HALVORN_DEMO_TEACHER_PASSWORD:-gorvish586}
load_start_server "$work/data" HALVORN_DEMO_TEACHER_PASSWORD="$teacher_password"

# A big school: many accounts (one row each in the document), and twenty
# courses of fifty pupils for the demo teacher.
sqlite3 "$work/data/halvorn.db" <<SQL
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $accounts)
INSERT INTO users (id, email, name, role, password_hash, created_at, updated_at, phone)
SELECT 'load-' || i, 'pupil' || i || '@load.test', 'Pupil ' || i, 'student',
       '\$2b\$12\$abcdefghijklmnopqrstuuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ01',
       '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00', NULL FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20)
INSERT INTO courses (id, title, code, teacher_id, school_id, created_at, updated_at)
SELECT 'load-course-' || i, 'Course ' || i, 'C' || i, c.teacher_id, c.school_id,
       '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00'
FROM n, (SELECT teacher_id, school_id FROM courses LIMIT 1) c;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50)
INSERT INTO enrollments (id, course_id, student_id, status, enrolled_at)
SELECT c.id || '/load-' || n.i, c.id, 'load-' || n.i, 'active', '2026-01-01T00:00:00+00:00'
FROM courses c, n WHERE c.id LIKE 'load-course-%';
SQL
token=$(sqlite3 "$work/data/halvorn.db" "SELECT value FROM settings WHERE key = 'sync_token'")
login_body=$(printf '{"email":"teacher@%s","password":"%s"}' \
  "$(sqlite3 "$work/data/halvorn.db" "SELECT substr(email, instr(email, '@') + 1) FROM users WHERE role = 'teacher' LIMIT 1")" \
  "$teacher_password")
cookie=$(curl -sf -o /dev/null -D - -H 'Content-Type: application/json' -d "$login_body" "$base/api/web/login" \
  | awk -F'[:;] *' 'tolower($1) == "set-cookie" { print $2 }')
[ -n "$cookie" ] || { echo "sign-in failed" >&2; exit 1; }
curl -sf -H "x-sync-token: $token" "$base/api/sync/backup" -o "$work/school.json"

# wrk's latencies ("850.00us", "5.21ms", "1.20s") in milliseconds.
to_ms() {
  awk -v t="$1" 'BEGIN { v = t + 0; if (t ~ /us$/) v /= 1000; else if (t ~ /[0-9]s$/ && t !~ /ms$/) v *= 1000; printf "%.2f", v }'
}

# loop_in_background NAME COMMAND...: runs the command again and again, one
# line into $work/NAME.count per run, until stop_loop.
loop_in_background() {
  local name=$1
  shift
  : >"$work/$name.count"
  ( while :; do "$@" >/dev/null 2>&1 || true; echo >>"$work/$name.count"; done ) &
  loop_pid=$!
  started_pids+=("$loop_pid")
}
stop_loop() {
  kill "$loop_pid" 2>/dev/null || true
  wait "$loop_pid" 2>/dev/null || true
}

# A request held up behind another is counted only once it is answered, so
# wrk waits for every answer (a long time-out) rather than dropping it.
measure() { load_measure "$connections" --timeout 60s "$@"; }

# The course list for exactly as long as one import of the school takes
# (upload, check, replacement), wrk stopped when the import has answered:
# prints "requests/s p99 seconds-of-import".
courses_during_import() {
  wrk -c"$connections" -t"$threads" -d300s --timeout 60s --latency -H "Cookie: $cookie" \
    "$base/api/web/teacher/courses" >"$work/during.txt" &
  local wrk_pid=$!
  started_pids+=("$wrk_pid")
  sleep 1
  local start end
  start=$(date +%s.%N)
  curl -sf -o /dev/null -H "x-sync-token: $token" -H 'Content-Type: application/json' \
    --data-binary "@$work/school.json" "$base/api/sync/backup" || echo "the import failed" >&2
  end=$(date +%s.%N)
  kill -INT "$wrk_pid"
  wait "$wrk_pid" || true
  printf '%s %s %s\n' "$(awk '/^Requests\/sec:/ { print $2 }' "$work/during.txt")" \
    "$(awk '$1 == "99%" { print $2 }' "$work/during.txt")" "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", b - a }')"
}

printf 'school: %s bytes; wrk -c%s -t%s -d%s; %s cores; load average %s\n' \
  "$(stat -c %s "$work/school.json")" "$connections" "$threads" "$duration" "$(nproc)" "$(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-44s %12s %10s   %s\n' measurement requests/s "p99 ms" beside
for run in $(seq 1 "$runs"); do
  read -r rps p99 < <(measure "$base/api/sync/info")
  alone_ms=$(to_ms "$p99")
  printf '%-44s %12s %10s\n' "run $run: /api/sync/info alone" "$rps" "$alone_ms"

  loop_in_background backups curl -sf -o /dev/null -H "x-sync-token: $token" "$base/api/sync/backup"
  sleep 1
  read -r rps p99 < <(measure "$base/api/sync/info")
  stop_loop
  printf '%-44s %12s %10s   %s\n' "run $run: /api/sync/info beside backup fetches" "$rps" "$(to_ms "$p99")" \
    "$(wc -l <"$work/backups.count") fetches, p99 x$(awk -v a="$(to_ms "$p99")" -v b="$alone_ms" 'BEGIN { printf "%.1f", a / b }')"

  read -r rps p99 < <(measure -H "Cookie: $cookie" "$base/api/web/teacher/courses")
  printf '%-44s %12s %10s\n' "run $run: teacher's course list" "$rps" "$(to_ms "$p99")"

  read -r rps p99 seconds < <(courses_during_import)
  printf '%-44s %12s %10s   %s\n' "run $run: teacher's course list during an import" "$rps" "$(to_ms "$p99")" \
    "the import took ${seconds}s"
done

for run in $(seq 1 "$runs"); do
  printf '\nrun %s, load average %s: ' "$run" "$(cut -d' ' -f1-3 /proc/loadavg)"
  "$bench_build/bench_pin_flood" 200 4
done
