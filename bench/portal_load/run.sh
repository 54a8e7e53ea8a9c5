#!/usr/bin/env bash
# Load test of the web portal on the headless server: the teacher's course
# list with a signed-in cookie beside nginx serving the same bytes, and forty
# sign-ins at once against the time of one. Run by hand, never by
# `make check`:
#     bench/portal_load/run.sh [build-dir]      (default build/sync-release)
# Needs wrk, nginx (nginx-light), curl and sqlite3 (scripts/install-deps check).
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
source bench/load_common.sh

load_build "$build" halvorn_server

# The demo passwords are the seed's own unless the environment sets them.
teacher_password=${HALVORN_DEMO_TEACHER_PASSWORD:-gorvish586}
load_start_server "$work/data" HALVORN_DEMO_TEACHER_PASSWORD="$teacher_password"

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
load_start_nginx "$nginx_port" \
  "location = /api/web/teacher/courses { alias $work/static/courses.json; }"

printf 'course list: %s bytes, wrk -c%s -t%s -d%s, %s cores\n' \
  "$(stat -c %s "$work/static/courses.json")" "$connections" "$threads" "$duration" "$(nproc)"
load_header
load_compare /api/web/teacher/courses "$connections" "$base/api/web/teacher/courses" \
  "http://127.0.0.1:$nginx_port/api/web/teacher/courses" -H "Cookie: $cookie"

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
