// The AI labs of the outside lab site: the fixed catalogue of seven labs,
// the keyword classifier that picks one for a course material, the links to
// them, the site's base address setting, and pupils' lab completions. Only
// links are built here; nothing calls the lab site.
#pragma once

#include "app/app_state.h"
#include "base/clock.h"
#include "base/result.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hv::json {
class Writer;
}

namespace hv {

struct Caller;

struct AiLab {
    std::string slug;
    std::string name;
    std::string description;
    std::vector<std::string> tools;
};
void write_json(json::Writer&, AiLab const&);

// The lab chosen for one material, its link and three suggested prompts.
struct AiLabResolution {
    AiLab lab;
    std::string url;
    std::string embed_url; // always the same text as `url`
    std::vector<std::string> activities;
};
void write_json(json::Writer&, AiLabResolution const&);

struct AiLabConfig {
    std::string base_url;
    std::vector<AiLab> labs;
};
void write_json(json::Writer&, AiLabConfig const&);

// One pupil's completion of a material's lab; `completed_at` is the latest.
struct LabCompletion {
    std::string material_id;
    std::string student_id;
    std::string completed_at;
};
void write_json(json::Writer&, LabCompletion const&);

// Used while the setting `tessivo_base_url` is absent.
inline constexpr char const* default_ai_lab_base_url = "https://tessivo.com";

// The seven labs, always in the same order, science first.
std::vector<AiLab> ai_lab_catalogue();
// The lab of that slug, compared byte for byte; the science lab for any other.
AiLab find_ai_lab(std::string_view slug);
// The lab for an already lower-cased subject text: the first keyword group
// that has a keyword anywhere in it as a plain substring decides, so "cs "
// hits "physics " and "art" hits "started"; science when none does.
AiLab classify_ai_lab_subject(std::string_view subject_text);
// A query value: ASCII letters, digits and "-._~" as they are, a blank as
// "+", every other UTF-8 byte as "%XX" in upper-case hexadecimal.
std::string lab_url_encode(std::string_view text);

// The caller holds the Database lock for these; neither fails.
// The stored base address exactly as stored (an empty one stays empty); the
// built-in default when there is none, when it cannot be read, or when it is
// some address other than http or https.
std::string get_ai_lab_base_url(db::ReadConnection&);
// The lab, link and prompts for a material. The subject text is the course
// code, course title, material title and subjects, each lower-cased, joined
// by single blanks; the link carries the texts as given, and "&openstax="
// whenever a book slug is given, even an empty one.
AiLabResolution resolve_ai_lab(db::ReadConnection&, std::string const& course_code, std::string const& course_title,
    std::string const& material_title, std::optional<std::vector<std::string>> const& subjects,
    std::optional<std::string> const& book_slug);
// The pupil's completion of the material's lab; none when there is none.
Result<std::optional<LabCompletion>> find_lab_completion(db::ReadConnection&, std::string const& material_id,
    std::string const& student_id);

// The one road of a pupil's mark, desktop and portal alike: the material
// must be in the caller's school ("Material not found") and the caller
// actively enrolled in its course ("You are not enrolled in this course").
// Marking again keeps the row and renews its time.
Result<LabCompletion> record_lab_completion(db::Connection&, Caller const&, std::string const& material_id,
    Clock const& clock);

// Needs no state and cannot fail.
std::vector<AiLab> list_ai_labs();
// The base address and the catalogue, for every face that shows them; the
// caller holds the Database lock and has checked the role.
AiLabConfig load_ai_lab_config(db::ReadConnection&);
// The settings page's (administrators and teachers).
Result<AiLabConfig> get_tessivo_config(AppState&);
// Trims the address and every trailing "/"; only an http or https address
// is taken, anything else is "TESSIVO base URL is required".
Result<AiLabConfig> save_tessivo_base_url(AppState&, std::string const& base_url);
// Administrators and teachers; never carries a book slug.
Result<AiLabResolution> resolve_material_ai_lab(AppState&, std::string const& course_code,
    std::string const& course_title, std::string const& material_title,
    std::optional<std::vector<std::string>> const& subjects);
// The signed-in pupil's mark ("Not logged in", "Student access only") in
// the active school, as `record_lab_completion` takes it.
Result<LabCompletion> mark_material_lab_complete(AppState&, std::string const& material_id);

class CommandTable;
void register_ai_lab_commands(CommandTable&);

} // namespace hv
