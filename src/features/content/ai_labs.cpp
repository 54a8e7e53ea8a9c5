// The AI-lab catalogue, its classifier and links, the lab site's address
// and pupils' lab completions.
#include "features/content/ai_labs.h"

#include "app/access.h"
#include "app/caller.h"
#include "app/command_table.h"
#include "app/setting_keys.h"
#include "base/clock.h"
#include "base/text.h"
#include "base/unicode.h"
#include "base/url.h"
#include "base/uuid.h"
#include "db/database.h"
#include "features/settings/settings.h"
#include "json/json.h"

#include <array>
#include <initializer_list>

namespace hv {

// Picks an AI lab for a piece of course material and builds the link to it, and records when
// pupils complete a lab. The catalogue and the keyword groups are constant tables joined by slug:
// the classifier turns text into a slug, and the slug selects the row. The link's base address
// comes from the settings, with a built-in default behind it. The command functions at the end
// check the role or session, take the database lock and call the cores above them.
void write_json(json::Writer& w, AiLab const& lab)
{
    w.begin_object();
    json::field(w, "slug", lab.slug);
    json::field(w, "name", lab.name);
    json::field(w, "description", lab.description);
    json::field(w, "tools", lab.tools);
    w.end_object();
}

// Activities belong to the resolution, not to the lab object nested in it, so the plain catalogue
// does not carry them.
void write_json(json::Writer& w, AiLabResolution const& r)
{
    w.begin_object();
    json::field(w, "lab", r.lab);
    json::field(w, "url", r.url);
    json::field(w, "embed_url", r.embed_url);
    json::field(w, "activities", r.activities);
    w.end_object();
}

void write_json(json::Writer& w, AiLabConfig const& c)
{
    w.begin_object();
    json::field(w, "base_url", c.base_url);
    json::field(w, "labs", c.labs);
    w.end_object();
}

void write_json(json::Writer& w, LabCompletion const& c)
{
    w.begin_object();
    json::field(w, "material_id", c.material_id);
    json::field(w, "student_id", c.student_id);
    json::field(w, "completed_at", c.completed_at);
    w.end_object();
}

namespace {

// A catalogue entry made of constant text. The initializer_list does not own its elements, so rows
// have to be constants of the table below; one built from a temporary list and kept would point at
// dead storage.
struct LabRow {
    char const* slug;
    char const* name;
    char const* description;
    std::initializer_list<char const*> tools;
    // The three suggested prompts.
    std::array<char const*, 3> activities;
};

// The slugs go into the link's path without encoding, so they are limited to lower-case letters
// and hyphens.
LabRow const lab_rows[] = {
    { "science", "Science Lab", "Explore biology, chemistry, and physics with AI-guided inquiry.",
        { "Claude", "AlphaFold", "Roboflow" },
        { "Explain this concept", "Design a mini lab", "Generate quiz questions" } },
    { "maths", "Maths Lab", "Step-by-step reasoning, visualisations, and practice generation.",
        { "Claude", "Wolfram", "Desmos" },
        { "Explain step-by-step", "Generate practice problems", "Visualise this topic" } },
    { "arts", "Arts Lab", "Creative projects across visual arts, media, and design.",
        { "Midjourney", "Claude", "Canva" },
        { "Brainstorm creative directions", "Critique my draft work", "Plan a portfolio piece" } },
    { "social-science", "Social Science Lab", "Economics, civics, psychology, and society through AI projects.",
        { "Claude", "Data tools" },
        { "Summarise key debates", "Case study analysis", "Generate discussion questions" } },
    { "languages", "Languages Lab", "Reading, writing, and conversation practice in any language.",
        { "Claude", "Speech tools" },
        { "Practice conversation", "Check my writing", "Build vocabulary list" } },
    { "humanities", "Humanities Lab", "History, literature, ethics, and critical thinking sprints.",
        { "Claude", "Research tools" },
        { "Timeline this topic", "Compare primary sources", "Essay outline helper" } },
    { "making-engineering", "Making & Engineering Lab", "Build, code, and engineer portfolio-ready prototypes.",
        { "Fusion 360", "Claude", "Roboflow" },
        { "Design a build plan", "Debug my approach", "Generate project brief" } },
};

// The slug must be one of those in lab_rows. A misspelt one would not fail but end up at the
// science row.
struct KeywordGroup {
    char const* slug;
    std::initializer_list<char const*> keywords;
};

// Tried in this order; the first group with a hit wins. Keywords are plain
// substrings with no regard to word boundaries.
KeywordGroup const keyword_groups[] = {
    { "making-engineering",
        { "engineer", "coding", "code", "python", "java", "robot", "cs ", "computer", "program", "software", "tech",
            "cad", "maker", "build" } },
    { "maths", { "math", "algebra", "calculus", "geometry", "trigonometry", "statistics", "precal", "arith" } },
    { "science",
        { "science", "biology", "chemistry", "physics", "anatomy", "nursing", "physio", "ecology", "genetic" } },
    { "languages",
        { "language", "english", "spanish", "french", "german", "mandarin", "literacy", "writing", "grammar", "esl" } },
    { "humanities",
        { "history", "humanities", "philosophy", "literature", "religion", "ethics", "civilization" } },
    { "social-science",
        { "social", "economics", "psychology", "sociology", "civics", "government", "politic", "business", "finance",
            "account" } },
    { "arts", { "art", "design", "music", "drama", "theatre", "creative", "media", "visual" } },
};

// Copies the constant text into a record that owns its strings, which callers may change or keep.
AiLab lab_of(LabRow const& row)
{
    return { row.slug, row.name, row.description, std::vector<std::string>(row.tools.begin(), row.tools.end()) };
}

// The catalogue row of the slug; the science row for any other.
LabRow const& lab_row(std::string_view slug)
{
    for (auto const& row : lab_rows) {
        // Compares exactly and with regard to case, so "Maths" does not find "maths".
        if (slug == row.slug)
            return row;
    }
    // The default is found by position: science has to stay the first row of the table.
    return lab_rows[0];
}

// Removes every slash at the end, so "a/b//" gives "a/b" and "///" gives an empty view. The result
// points into the argument's text and must not outlive it.
std::string_view without_trailing_slashes(std::string_view text)
{
    while (!text.empty() && text.back() == '/')
        text.remove_suffix(1);
    return text;
}

} // namespace

std::vector<AiLab> ai_lab_catalogue()
{
    std::vector<AiLab> labs;
    labs.reserve(std::size(lab_rows));
    for (auto const& row : lab_rows)
        labs.push_back(lab_of(row));
    return labs;
}

AiLab find_ai_lab(std::string_view slug) { return lab_of(lab_row(slug)); }

// The order of the groups decides, not where a word stands in the text: "algebra with python" is
// making-engineering, because "python" is in the first group and "algebra" in the second. The
// keywords are lower case and are compared byte by byte, so the text must be lowered beforehand;
// "Algebra" would fall through to science.
static char const* classify_slug(std::string_view subject_text)
{
    for (auto const& group : keyword_groups) {
        for (std::string_view keyword : group.keywords) {
            if (subject_text.find(keyword) != std::string_view::npos)
                return group.slug;
        }
    }
    return "science";
}

AiLab classify_ai_lab_subject(std::string_view subject_text) { return find_ai_lab(classify_slug(subject_text)); }

// Encodes a query value as HTML forms do, with a blank as "+" and other reserved bytes as "%" and
// two hex digits. "A&B é" in UTF-8 becomes "A%26B+%C3%A9". A plus sign in the text becomes "%2B",
// so it cannot be mistaken for a blank.
std::string lab_url_encode(std::string_view text)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Where char is signed, a byte above 0x7F is negative, and shifting it would give a
        // negative index into the digits.
        auto byte = static_cast<unsigned char>(c);
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'
            || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += c;
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            // The high half of the byte comes first: 0xC3 gives 12 and then 3, written as "C3".
            out += hex[byte >> 4];
            out += hex[byte & 0x0F];
        }
    }
    return out;
}

std::string get_ai_lab_base_url(db::ReadConnection& conn)
{
    // Unlike the other settings a blank value is taken as it is: an empty
    // base address makes the links relative.
    auto row = conn.query_row("SELECT value FROM settings WHERE key = 'tessivo_base_url'");
    // A failed read is treated like a missing setting, so a link can be built in either case.
    if (!row.ok() || !row.value())
        return default_ai_lab_base_url;
    auto stored = row.value()->text(0);
    // The emptiness test comes first so that an empty value is returned as stored, while other
    // text that is not a web address gives way to the default.
    if (!stored.empty() && !is_web_address(stored))
        return default_ai_lab_base_url;
    return stored;
}

AiLabResolution resolve_ai_lab(db::ReadConnection& conn, std::string const& course_code, std::string const& course_title,
    std::string const& material_title, std::optional<std::vector<std::string>> const& subjects,
    std::optional<std::string> const& book_slug)
{
    // The blanks between the parts keep a keyword from forming across two of them. They also let
    // the keyword "cs ", which ends in a blank, match a course code that is just "CS".
    auto subject_text = lower_unicode(course_code) + ' ' + lower_unicode(course_title) + ' ' + lower_unicode(material_title);
    // Subjects only add text to search. They can bring in a hit from an earlier group but cannot
    // cancel one found in the titles.
    if (subjects) {
        for (auto const& subject : *subjects)
            subject_text += ' ' + lower_unicode(subject);
    }
    // Kept as a reference to the table row, because both the slug for the link and the activities
    // are needed below.
    auto const& row = lab_row(classify_slug(subject_text));

    auto base = get_ai_lab_base_url(conn);
    // A stored address may still end in slashes, which would double the one that starts "/lab/".
    // With an empty base the link starts at "/lab/" itself.
    std::string url(without_trailing_slashes(base));
    url += "/lab/";
    url += row.slug;
    // The titles and the code are encoded because a "&" or "#" in them would otherwise end the
    // value early. The code "MATH 101" is sent as "course=MATH+101".
    url += "?source=halvorn&course=" + lab_url_encode(course_code);
    url += "&course_title=" + lab_url_encode(course_title);
    url += "&topic=" + lab_url_encode(material_title);
    // Added whenever a slug is given, even an empty one; only none leaves the parameter out.
    if (book_slug)
        url += "&openstax=" + lab_url_encode(*book_slug);
    // The page link and the embedding link are the same address.
    return { lab_of(row), url, url, std::vector<std::string>(row.activities.begin(), row.activities.end()) };
}

Result<std::optional<LabCompletion>> find_lab_completion(db::ReadConnection& conn, std::string const& material_id,
    std::string const& student_id)
{
    HV_TRY(auto row, conn.query_row("SELECT material_id, student_id, completed_at FROM material_lab_completions "
                                    "WHERE material_id = ?1 AND student_id = ?2",
        { material_id, student_id }));
    // No completion is an ordinary answer, so it is returned as an empty optional and kept apart
    // from a failed query.
    if (!row)
        return std::optional<LabCompletion> {};
    return std::optional(LabCompletion { row->text(0), row->text(1), row->text(2) });
}

Result<LabCompletion> record_lab_completion(db::Connection& conn, Caller const& caller, std::string const& material_id,
    Clock const& clock)
{
    // The join ties the material to the caller's school, so a material of another school gets the
    // same "Material not found" as an unknown one. It also yields the course id for the enrolment
    // check.
    HV_TRY(auto material, conn.query_row("SELECT m.course_id FROM course_materials m JOIN courses c ON c.id = m.course_id\n"
                                         "WHERE m.id = ?1 AND c.school_id = ?2",
                              { material_id, caller.school_id }));
    if (!material)
        return Error { "Material not found", ErrorKind::not_found };
    HV_TRY(auto enrolled, is_actively_enrolled(conn, material->text(0), caller.user.id));
    if (!enrolled)
        return Error { not_enrolled_refusal.text, not_enrolled_refusal.kind };
    // The time is formatted once, so the stored row and the returned record carry the same text.
    LabCompletion completion { material_id, caller.user.id, format_rfc3339(clock()) };
    // One row per pupil and material: it keeps the first id and the latest time.
    HV_CHECK(conn.execute("INSERT INTO material_lab_completions (id, material_id, student_id, completed_at) "
                          "VALUES (?1, ?2, ?3, ?4) "
                          "ON CONFLICT(material_id, student_id) DO UPDATE SET completed_at = excluded.completed_at",
        { new_uuid(), completion.material_id, completion.student_id, completion.completed_at }));
    // Correct for a first and a repeated completion alike, since the record leaves out the row id,
    // the one new value that a repeat does not store.
    return completion;
}

std::vector<AiLab> list_ai_labs() { return ai_lab_catalogue(); }

AiLabConfig load_ai_lab_config(db::ReadConnection& conn) { return { get_ai_lab_base_url(conn), ai_lab_catalogue() }; }

Result<AiLabConfig> get_tessivo_config(AppState& app)
{
    HV_CHECK(require_setting_access(app, SettingUse::read, { "tessivo_base_url" }));
    HV_TRY(auto db, app.db.lock());
    return load_ai_lab_config(db.conn());
}

// The address is cleaned and checked before the lock is taken, so a refused one never reaches the
// database.
Result<AiLabConfig> save_tessivo_base_url(AppState& app, std::string const& base_url)
{
    HV_CHECK(require_setting_access(app, SettingUse::write, { "tessivo_base_url" }));
    // Blanks before the trailing slashes stay: only the ends are trimmed.
    auto value = std::string(without_trailing_slashes(trim(base_url)));
    // Tests the cleaned text, which is exactly what gets stored. This is the same test
    // get_ai_lab_base_url applies on reading, so a saved address is not replaced by the default
    // later.
    if (!is_web_address(value))
        return Error { "TESSIVO base URL is required", ErrorKind::refused };
    HV_TRY(auto db, app.db.lock());
    HV_CHECK(upsert_setting(db.conn(), "tessivo_base_url", value));
    return load_ai_lab_config(db.conn());
}

Result<AiLabResolution> resolve_material_ai_lab(AppState& app, std::string const& course_code,
    std::string const& course_title, std::string const& material_title,
    std::optional<std::vector<std::string>> const& subjects)
{
    HV_CHECK(require_role(app, { Role::admin, Role::teacher }));
    HV_TRY(auto db, app.db.lock());
    // The desktop command passes no book slug, so its links never have the "openstax" parameter.
    return resolve_ai_lab(db.conn(), course_code, course_title, material_title, subjects, std::nullopt);
}

Result<LabCompletion> mark_material_lab_complete(AppState& app, std::string const& material_id)
{
    HV_TRY(auto pupil, require_student_session(app));
    HV_TRY(auto db, app.db.lock());
    // The completion is recorded for the pupil of the session. The command takes only a material
    // id, so it cannot name another pupil.
    HV_TRY(auto caller, desktop_caller(app, db.conn(), std::move(pupil)));
    return record_lab_completion(db.conn(), caller, material_id, app.clock);
}

// The names given to arg are camelCase keys of the call, unlike the snake_case keys of the
// answers, and follow the order of each function's parameters after the app state.
void register_ai_lab_commands(CommandTable& t)
{
    t.add("list_ai_labs", list_ai_labs);
    t.add("get_tessivo_config", get_tessivo_config);
    t.add("save_tessivo_base_url", save_tessivo_base_url, arg<std::string>("baseUrl"));
    t.add("resolve_material_ai_lab", resolve_material_ai_lab, arg<std::string>("courseCode"),
        arg<std::string>("courseTitle"), arg<std::string>("materialTitle"),
        arg<std::optional<std::vector<std::string>>>("subjects"));
    t.add("mark_material_lab_complete", mark_material_lab_complete, arg<std::string>("materialId"));
}

} // namespace hv
