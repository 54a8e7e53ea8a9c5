#!/usr/bin/env bash
# A push of a document of some 300 MB from one installation to another over
# loopback, and the pull back. Run by hand, never by `make check`:
#     bench/peer_push/run.sh [build-dir]      (default build/sync-release)
# Needs sqlite3 (scripts/install-deps check) and GNU time (/usr/bin/time). About
# 2.5 GB of free space in the temporary folder; every request goes to
# 127.0.0.1 only.
#
# Installation B is the headless server on its own data directory (sync port
# 8766); installation A is a second data directory driven by halvorn-invoke.
# A's database is filled with sqlite3, both get the same sync token, A pushes
# to B, the table counts of the two are compared, and A pulls the document
# back from B.
set -euo pipefail

cd "$(dirname "$0")/../.."
build=${1:-build/sync-release}
# Pupils in the filled database; each is in five courses of twenty
# assignments, and every assignment of theirs is graded with feedback.
pupils=${PUPILS:-5000}
courses=${COURSES:-30}
assignments=${ASSIGNMENTS:-20}
peer_url=http://127.0.0.1:8766
admin_password=${HALVORN_DEMO_ADMIN_PASSWORD:-rovan907}
export HALVORN_DEMO_ADMIN_PASSWORD=$admin_password
# At most three compile jobs: the machine is shared with other builds.
export CMAKE_BUILD_PARALLEL_LEVEL=${JOBS:-3}

source bench/load_common.sh
load_build "$build" halvorn_server halvorn-invoke
invoke=$build/halvorn-invoke

# Both sides keep their temporary files (the exported document, the received
# body) in the work folder, so that they are removed with it.
mkdir -p "$work/tmp"
export TMPDIR=$work/tmp

# B: the headless server makes and seeds its database on the first start.
load_start_server "$work/b"

# A: the first call opens and seeds its database.
"$invoke" "$work/a" </dev/null >/dev/null
a_db=$work/a/halvorn.db
b_db=$work/b/halvorn.db

echo "filling A: $pupils pupils, $courses courses of $assignments assignments, five courses a pupil"
sqlite3 "$a_db" <<SQL
PRAGMA foreign_keys = ON;
BEGIN;
CREATE TEMP TABLE fill AS
SELECT school_id, teacher_id FROM courses ORDER BY created_at, id LIMIT 1;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $courses)
INSERT INTO courses (id, title, code, description, teacher_id, term, created_at, updated_at, school_id)
SELECT 'bench-course-' || i, 'Course ' || i, 'BC' || i, 'A course of the filled school, number ' || i,
       f.teacher_id, '2026 autumn', '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00', f.school_id
FROM n, fill f;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $pupils)
INSERT INTO users (id, email, name, role, password_hash, created_at, updated_at, phone)
SELECT 'bench-pupil-' || i, 'pupil' || i || '@bench.test', 'Pupil ' || i, 'student',
       '\$2b\$10\$' || substr(hex(randomblob(27)), 1, 53), '2026-01-01T00:00:00+00:00',
       '2026-01-01T00:00:00+00:00', printf('+4670%07d', i)
FROM n;
INSERT INTO school_members (id, school_id, user_id, created_at)
SELECT 'bench-member-' || substr(u.id, 13), f.school_id, u.id, '2026-01-01T00:00:00+00:00'
FROM users u, fill f WHERE u.id LIKE 'bench-pupil-%';
-- Pupil i is in the five courses i, i + 7, ... (mod the course count).
WITH RECURSIVE k(j) AS (SELECT 0 UNION ALL SELECT j + 1 FROM k WHERE j < 4)
INSERT INTO enrollments (id, course_id, student_id, status, enrolled_at)
SELECT 'bench-enrollment-' || p.i || '-' || k.j,
       'bench-course-' || ((p.i + 7 * k.j) % $courses + 1), 'bench-pupil-' || p.i,
       'active', '2026-01-02T00:00:00+00:00'
FROM (SELECT CAST(substr(id, 13) AS INTEGER) AS i FROM users WHERE id LIKE 'bench-pupil-%') p, k;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $assignments)
INSERT INTO assignments (id, course_id, title, description, due_at, max_points, created_at)
SELECT c.id || '-a' || n.i, c.id, 'Assignment ' || n.i || ' of ' || c.title,
       'Read the chapter, answer the questions at its end and hand in your working.',
       '2026-03-01T12:00:00+00:00', 100, '2026-01-03T00:00:00+00:00'
FROM courses c, n WHERE c.id LIKE 'bench-course-%';
-- Feedback of 400 to 440 characters with quotes, an em dash and accents, so
-- that the document carries texts to escape and to check as UTF-8.
INSERT INTO grades (id, assignment_id, student_id, points, feedback, graded_at)
SELECT 'bench-grade-' || e.rowid || '-' || a.rowid, a.id, e.student_id,
       ((e.rowid * 37 + a.rowid * 11) % 1001) / 10.0,
       'Pupil ' || substr(e.student_id, 13) || ' — "' || a.title || '": ' ||
       substr('Clear working and a careful check of each step; the second part needs the units stated. ' ||
              'Compare your answer to question four with the worked example — café prices, naïve guesses ' ||
              'and the rounding rule. Your diagram is tidy, but label the axes and give the scale. ' ||
              'Next time write the method before the numbers, then test it on the small case first. ' ||
              'Well argued conclusion; cite the page of the text you used. Résumé of the topic is good. ',
              1 + (e.rowid + a.rowid) % 40, 380),
       '2026-03-05T09:30:00+00:00'
FROM enrollments e JOIN assignments a ON a.course_id = e.course_id
WHERE e.id LIKE 'bench-enrollment-%';
COMMIT;
SQL
[ "$(sqlite3 "$a_db" 'PRAGMA foreign_key_check' | wc -l)" = 0 ] || { echo "A's rows break a foreign key" >&2; exit 1; }
mib() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1048576 }'; }
echo "A's database: $(mib "$(stat -c %s "$a_db")") MiB"

login=$(printf '{"cmd":"login","args":{"input":{"email":"admin@halvorn.local","password":"%s"}}}' "$admin_password")

# The document as A exports it, counted as it streams by and not kept: the
# bytes after the sign-in's answer.
doc_bytes=$(printf '%s\n{"cmd":"export_backup"}\n' "$login" | "$invoke" "$work/a" | { IFS= read -r _; wc -c; })
# Less the {"ok": ... } wrapping and the line feed.
doc_bytes=$((doc_bytes - 8))
echo "document: $doc_bytes bytes ($(mib "$doc_bytes") MiB)"
[ "$doc_bytes" -ge 300000000 ] || echo "note: the document is below 300 MB; raise PUPILS" >&2

# The same sync token on both, never printed. B reads its stored token at
# each request.
token=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
for db in "$a_db" "$b_db"; do
  sqlite3 "$db" "INSERT INTO settings (key, value) VALUES ('sync_token', '$token')
                 ON CONFLICT (key) DO UPDATE SET value = excluded.value"
done

# Samples the process whose id is in PIDFILE every 50 ms until it ends or
# OUT.stop appears, and writes the peaks of its RssAnon (heap and stacks) and
# RssFile (mapped files, such as a document read in place) in KiB to OUT.
sample_rss() {
  local pidfile=$1 out=$2 anon=0 file=0 pid a f
  for _ in $(seq 1 200); do [ -s "$pidfile" ] && break; sleep 0.05; done
  pid=$(cat "$pidfile")
  while [ ! -e "$out.stop" ] && read -r a f < <(awk '/^RssAnon:/ { a = $2 } /^RssFile:/ { f = $2 }
                                                END { if (a != "") print a, f }' "/proc/$pid/status" 2>/dev/null); do
    [ "$a" -gt "$anon" ] && anon=$a
    [ "$f" -gt "$file" ] && file=$f
    sleep 0.05
  done
  echo "$anon $file" >"$out"
}

# Runs one command on A after the sign-in under GNU time; writes the answer
# to $work/NAME.out and prints "seconds peak-KiB anon-KiB file-KiB": the
# seconds from the sign-in's answer to the command's, the peak (VmHWM) of the
# whole process and the sampled peaks of its two parts.
timed_on_a() {
  local name=$1 call=$2
  sample_rss "$work/$name.pid" "$work/$name.rss" &
  local sampler=$!
  printf '%s\n%s\n' "$login" "$call" |
    /usr/bin/time -v -o "$work/$name.time" bash -c 'echo $$ >"$1"; shift; exec "$@"' _ "$work/$name.pid" \
      "$invoke" "$work/a" |
    while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done >"$work/$name.out"
  wait "$sampler"
  local seconds peak
  seconds=$(awk 'NR == 1 { s = $1 } NR == 2 { printf "%.2f", $1 - s }' "$work/$name.out")
  peak=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/$name.time")
  echo "$seconds $peak $(cat "$work/$name.rss")"
}
# The same sampling of B over one step of A: starts it, or stops it and
# sets b_kib (B's VmHWM since its start), b_anon and b_file.
echo "$server_pid" >"$work/b.pid"
b_sampler=""
b_sample_start() {
  rm -f "$work/b-$1.rss.stop"
  sample_rss "$work/b.pid" "$work/b-$1.rss" &
  b_sampler=$!
  started_pids+=("$b_sampler")
}
b_sample_stop() {
  touch "$work/b-$1.rss.stop"
  wait "$b_sampler"
  b_kib=$(awk '/^VmHWM:/ { print $2 }' "/proc/$server_pid/status")
  read -r b_anon b_file <"$work/b-$1.rss"
}
# Prints "STEP: MESSAGE" when the second answer carries the message, else
# stops with the answer.
answered() {
  if sed -n 2p "$work/$1.out" | grep -qF "\"$2\""; then echo "$1: $2"; else
    echo "unexpected answer: $(sed -n 2p "$work/$1.out" | cut -c1-300)" >&2
    exit 1
  fi
}

tables=$(sed -n 's/^ *{ "[a-z_]*", "\([a-z_]*\)", &BackupPayload.*/\1/p' src/features/backup/backup_document.h)
[ "$(wc -w <<<"$tables")" -ge 37 ] || { echo "table list not found" >&2; exit 1; }
counts() { for t in $tables; do sqlite3 "$1" "SELECT count(*) FROM $t"; done; }
# A digest of the rows that carry the bulk: the feedback texts and points.
content() { sqlite3 "$1" "SELECT count(*), sum(length(feedback)), total(points) FROM grades"; }

b_sample_start push
read -r push_s push_kib push_anon push_file < <(timed_on_a push "{\"cmd\":\"push_to_peer\",\"args\":{\"peerUrl\":\"$peer_url\"}}")
b_sample_stop push
b_push_kib=$b_kib b_push_anon=$b_anon b_push_file=$b_file
answered push "Pushed full backup to peer"

paste <(echo "$tables" | tr ' ' '\n') <(counts "$a_db") <(counts "$b_db") >"$work/counts"
printf '%-32s %10s %10s\n' table A B
awk '{ printf "%-32s %10s %10s%s\n", $1, $2, $3, ($2 == $3 ? "" : "   DIFFERS") }' "$work/counts"
awk '$2 != $3 { bad = 1 } END { exit bad }' "$work/counts" || { echo "row counts differ" >&2; exit 1; }
[ "$(content "$a_db")" = "$(content "$b_db")" ] || { echo "grades differ after the push" >&2; exit 1; }

a_before=$(counts "$a_db" | paste -sd' ')
b_sample_start pull
read -r pull_s pull_kib pull_anon pull_file < <(timed_on_a pull "{\"cmd\":\"pull_from_peer\",\"args\":{\"peerUrl\":\"$peer_url\"}}")
b_sample_stop pull
b_pull_kib=$b_kib b_pull_anon=$b_anon b_pull_file=$b_file
answered pull "Pulled full backup from peer"
[ "$(counts "$a_db" | paste -sd' ')" = "$a_before" ] || { echo "A's row counts changed by the pull" >&2; exit 1; }
[ "$(content "$a_db")" = "$(content "$b_db")" ] || { echo "grades differ after the pull" >&2; exit 1; }

rate() { awk -v b="$doc_bytes" -v s="$1" 'BEGIN { printf "%.1f", b / 1e6 / s }'; }
kib_mib() { awk -v k="$1" 'BEGIN { printf "%.0f", k / 1024 }'; }
echo
printf 'document %s MB (%s MiB), %s cores, load average %s\n' \
  "$(awk -v b="$doc_bytes" 'BEGIN { printf "%.1f", b / 1e6 }')" "$(mib "$doc_bytes")" "$(nproc)" \
  "$(cut -d' ' -f1-3 /proc/loadavg)"
# Peaks in MiB: VmHWM of the whole process (B's since its start), then the
# sampled peaks of its heap (anon) and of its mapped file pages (file).
row() {
  printf '%-6s %8s %7s %7s %6s %6s %7s %6s %6s\n' "$1" "$2" "$3" \
    "$(kib_mib "$4")" "$(kib_mib "$5")" "$(kib_mib "$6")" "$(kib_mib "$7")" "$(kib_mib "$8")" "$(kib_mib "$9")"
}
printf '%-6s %8s %7s %7s %6s %6s %7s %6s %6s\n' step seconds MB/s A_peak anon file B_peak anon file
row push "$push_s" "$(rate "$push_s")" "$push_kib" "$push_anon" "$push_file" "$b_push_kib" "$b_push_anon" "$b_push_file"
row pull "$pull_s" "$(rate "$pull_s")" "$pull_kib" "$pull_anon" "$pull_file" "$b_pull_kib" "$b_pull_anon" "$b_pull_file"
