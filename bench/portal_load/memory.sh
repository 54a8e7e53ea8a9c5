#!/usr/bin/env bash
# The headless server's memory while teachers fetch long portal answers,
# beside a backup export of the same database in the same run. Run by hand,
# never by `make check`:
#     bench/portal_load/memory.sh [build-dir]      (default build/sync-release)
# Needs curl and sqlite3 (scripts/install-deps check). Only 127.0.0.1.
#
# 1. The gradebook of one course of PUPILS x ASSIGNMENTS (1,000 x 400, one
#    cell in seven without a grade): fetched by one teacher, then by
#    TEACHERS (16) at once; after each, the server's peak resident memory
#    and what it keeps once answered, beside the export's.
# 2. ANNOUNCEMENTS (40) announcements of 2 MiB each, the list fetched
#    LISTS (10) times: the server's memory before, at its peak and after.
# The peak is the kernel's high-water mark (VmHWM), reset between the
# steps through /proc/<pid>/clear_refs.
set -euo pipefail

cd "$(dirname "$0")/../.."
build=${1:-build/sync-release}
pupils=${PUPILS:-1000}
assignments=${ASSIGNMENTS:-400}
teachers=${TEACHERS:-16}
announcements=${ANNOUNCEMENTS:-40}
lists=${LISTS:-10}
base="http://127.0.0.1:8766"
source bench/load_common.sh

load_build "$build" halvorn_server
teacher_password=${HALVORN_DEMO_TEACHER_PASSWORD:-gorvish586}
load_start_server "$work/data" HALVORN_DEMO_TEACHER_PASSWORD="$teacher_password" ${SERVER_ENV:-}
db="$work/data/halvorn.db"

sqlite3 "$db" <<SQL
PRAGMA foreign_keys = ON;
BEGIN;
INSERT INTO courses (id, title, code, teacher_id, school_id, created_at, updated_at)
SELECT 'big', 'Big course', 'BIG', teacher_id, school_id, '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00'
FROM courses LIMIT 1;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < $pupils - 1)
INSERT INTO users (id, email, name, role, password_hash, created_at, updated_at)
SELECT printf('%08x-0000-4000-8000-%012x', abs(random()) % 4294967296, i), 'pupil' || i || '@mem.test',
       'Pupil, number ' || i, 'student', 'x', '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00' FROM n;
INSERT INTO enrollments (id, course_id, student_id, status, enrolled_at)
SELECT 'e-' || id, 'big', id, 'active', '2026-01-01T00:00:00+00:00' FROM users WHERE email LIKE '%@mem.test';
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < $assignments - 1)
INSERT INTO assignments (id, course_id, title, max_points, created_at)
SELECT printf('%08x-1111-4000-8000-%012x', abs(random()) % 4294967296, i), 'big', 'Assignment ' || i, 30,
       strftime('%Y-%m-%dT%H:%M:%S+00:00', '2026-01-01', '+' || i || ' seconds') FROM n;
INSERT INTO grades (id, assignment_id, student_id, points, feedback, graded_at)
SELECT a.id || '/' || u.id, a.id, u.id,
       CASE WHEN (a.rowid + u.rowid) % 5 = 1 THEN NULL ELSE (a.rowid * 7 + u.rowid) % 30 + 0.5 END,
       'Well done', '2026-03-01T10:00:00+00:00'
FROM assignments a, users u
WHERE a.course_id = 'big' AND u.email LIKE '%@mem.test' AND (a.rowid * 31 + u.rowid) % 7 != 3;
COMMIT;
SQL

login_body=$(printf '{"email":"teacher@%s","password":"%s"}' \
  "$(sqlite3 "$db" "SELECT substr(email, instr(email, '@') + 1) FROM users WHERE role = 'teacher' LIMIT 1")" \
  "$teacher_password")
cookie=$(curl -sf -o /dev/null -D - -H 'Content-Type: application/json' -d "$login_body" "$base/api/web/login" \
  | awk -F'[:;] *' 'tolower($1) == "set-cookie" { print $2 }')
[ -n "$cookie" ] || { echo "sign-in failed" >&2; exit 1; }
token=$(sqlite3 "$db" "SELECT value FROM settings WHERE key = 'sync_token'")

kib() { awk -v k="$1" '$1 == k":" { print $2 }' "/proc/$server_pid/status"; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
reset_peak() { echo 5 >"/proc/$server_pid/clear_refs"; }
# settle: the memory the server keeps a moment after its answers.
settle() { sleep 1; kib VmRSS; }
# fetch N URL [CURL-ARGS...]: N clients at once; the answer's size.
fetch() {
  local n=$1 url=$2
  shift 2
  for i in $(seq 1 "$n"); do
    curl -sf -o "$work/answer-$i" "$@" "$url" &
  done
  wait
  stat -c %s "$work/answer-1"
}
# row LABEL N URL [CURL-ARGS...]: one line of the table.
row() {
  local label=$1 n=$2 url=$3
  shift 3
  local before bytes peak after
  before=$(settle)
  reset_peak
  bytes=$(fetch "$n" "$url" "$@")
  peak=$(kib VmHWM)
  after=$(settle)
  printf '%-40s %3s %10s %9s %9s %9s %9s\n' "$label" "$n" "$bytes" "$(mib "$before")" "$(mib "$peak")" \
    "$(mib "$after")" "$(mib $((after - before)))"
}

printf 'course %s x %s, %s cores, load average %s\n' "$pupils" "$assignments" "$(nproc)" "$(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-40s %3s %10s %9s %9s %9s %9s\n' answer at bytes "MiB idle" "MiB peak" "MiB after" "kept"
started=$(settle)
row "GET /api/sync/backup (reference)" 1 "$base/api/sync/backup" -H "x-sync-token: $token"
row "GET /api/web/teacher/gradebook" 1 "$base/api/web/teacher/gradebook?course_id=big" -H "Cookie: $cookie"
row "GET /api/sync/backup (reference)" "$teachers" "$base/api/sync/backup" -H "x-sync-token: $token"
row "GET /api/web/teacher/gradebook" "$teachers" "$base/api/web/teacher/gradebook?course_id=big" -H "Cookie: $cookie"
printf 'gradebook should: peak under 128 MiB at %s, and within 32 MiB of the start (%s MiB) once answered\n' \
  "$teachers" "$(mib "$started")"

# Long announcements: each body 2 MiB of text.
sqlite3 "$db" <<SQL
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $announcements)
INSERT INTO announcements (id, course_id, title, body, author_id, created_at)
SELECT 'long-' || i, 'big', 'Notice ' || i, printf('%.*c', 2097152, 'x'), NULL,
       strftime('%Y-%m-%dT%H:%M:%S+00:00', '2026-02-01', '+' || i || ' minutes') FROM n;
SQL
idle=$(settle)
reset_peak
for _ in $(seq 1 "$lists"); do
  bytes=$(fetch 1 "$base/api/web/teacher/announcements?course_id=big" -H "Cookie: $cookie")
done
peak=$(kib VmHWM)
after=$(settle)
printf '\n%s announcements of 2 MiB listed %s times (%s bytes each): before %s MiB, peak %s MiB, after %s MiB; after is %.2fx the idle server at its start (%s MiB; should: within 2x)\n' \
  "$announcements" "$lists" "$bytes" "$(mib "$idle")" "$(mib "$peak")" "$(mib "$after")" \
  "$(awk -v a="$after" -v i="$started" 'BEGIN { print a / i }')" "$(mib "$started")"
grep -E 'RssAnon|RssFile|RssShmem' "/proc/$server_pid/status" | tr -s ' \t' ' ' | paste -sd';'
