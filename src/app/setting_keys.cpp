// The table of settings keys and the checks made from it.
#include "app/setting_keys.h"

#include "app/app_state.h"
#include "app/caller.h"
#include "json/json.h"

#include <array>

namespace hv {

namespace {

constexpr auto everyone = SettingRoles::everyone;
constexpr auto staff = SettingRoles::staff;
constexpr auto admin = SettingRoles::admin;
constexpr std::string_view org_admin_required = "Org admin access required";

constexpr SettingKeyRule key(std::string_view name, SettingRoles read, SettingRoles write, bool secret = false)
{
    return { name, false, read, write, secret };
}

// A family keeps the keys a feature may add later under its owner's roles.
constexpr SettingKeyRule family(std::string_view prefix, SettingRoles read, SettingRoles write)
{
    return { prefix, true, read, write, false };
}

constexpr SettingKeyRule with_refusal(SettingKeyRule rule, std::string_view denied)
{
    rule.denied = denied;
    return rule;
}

// Grouped by the commands that own the keys. A key owned by a command of
// its own takes that command's roles; the settings that read, replace or
// send the whole database (the sync token, the automatic and the cloud
// backups) are an administrator's even to read.
constexpr std::array rules {
    // Interface preferences: `get_ui_preferences` and `set_ui_preferences`.
    // Whoever is signed in chooses the look and the language; the school's
    // name, which the portal and the sync info show, is the staff's.
    key("school_name", everyone, staff),
    key("theme", everyone, everyone),
    key("font_scale", everyone, everyone),
    key("accent_color", everyone, everyone),
    key("locale", everyone, everyone),

    // The video room: the settings page's general save.
    family("galene_", staff, admin),
    key("galene_teacher_password", staff, admin, true),
    family("plugnmeet_", staff, admin),
    key("plugnmeet_base_url", staff, admin),
    key("plugnmeet_room", staff, admin),
    key("external_video_url", staff, admin),

    // Mail: `save_smtp_settings` and `set_digest_email_settings`.
    family("smtp_", staff, admin),
    key("smtp_host", staff, admin),
    key("smtp_port", staff, admin),
    key("smtp_username", staff, admin),
    key("smtp_password", staff, admin, true),
    key("smtp_from", staff, admin),
    key("smtp_use_tls", staff, admin),
    family("digest_email_", staff, admin),
    key("digest_email_enabled", staff, admin),
    key("digest_email_interval", staff, admin),
    key("digest_email_last_at", staff, admin),

    // Public addresses behind a reverse proxy (also the portal's
    // administrator settings).
    family("public_", staff, admin),
    key("public_base_url", staff, admin),
    key("public_hub_path", staff, admin),

    // The AI-lab address: `save_tessivo_base_url`, a teacher's too.
    key("tessivo_base_url", staff, staff),

    // The password of every account a OneRoster import creates: whoever
    // sets it knows the password of the administrators an administrator
    // imports.
    key("oneroster_default_password", staff, admin, true),

    // The whole database: the sync token, the automatic backups and the
    // cloud backup push.
    key("sync_token", admin, admin, true),
    family("auto_backup_", admin, admin),
    key("auto_backup_enabled", admin, admin),
    key("auto_backup_interval", admin, admin),
    key("auto_backup_max_keep", admin, admin),
    key("auto_backup_last_at", admin, admin),
    family("cloud_backup_", admin, admin),
    key("cloud_backup_url", admin, admin),
    key("cloud_backup_token", admin, admin, true),

    // Messaging: the business, template and compliance settings, read by the
    // teachers' share dialog and groups page too; the inbound routing.
    family("whatsapp_", staff, admin),
    key("whatsapp_country_code", staff, admin),
    key("whatsapp_phone_number_id", staff, admin),
    key("whatsapp_api_version", staff, admin),
    key("whatsapp_access_token", staff, admin, true),
    key("whatsapp_webhook_verify_token", staff, admin, true),
    key("whatsapp_app_secret", staff, admin, true),
    family("whatsapp_template_assignment_", staff, admin),
    family("whatsapp_group_invite_template_", staff, admin),
    key("whatsapp_auto_unsubscribe", staff, admin),
    key("whatsapp_unsubscribe_keywords", staff, admin),
    family("whatsapp_inbound_", admin, admin),

    // Push: `save_push_settings` and `set_push_reminder_settings`.
    family("push_", staff, admin),
    key("push_enabled", staff, admin),
    key("push_reminders_enabled", staff, admin),
    key("push_reminders_last_at", staff, admin),
    family("fcm_", staff, admin),
    key("fcm_project_id", staff, admin),
    key("fcm_service_account_json", staff, admin, true),
    family("apns_", staff, admin),
    key("apns_key_id", staff, admin),
    key("apns_team_id", staff, admin),
    key("apns_bundle_id", staff, admin),
    key("apns_private_key", staff, admin, true),
    key("apns_use_sandbox", staff, admin),

    // The cash book: `save_cashbook_settings`, its own refusal.
    with_refusal(family("cashbook_", admin, admin), org_admin_required),
    with_refusal(key("cashbook_currency", admin, admin), org_admin_required),
    with_refusal(key("cashbook_invoice_ninja_url", admin, admin), org_admin_required),
    with_refusal(key("cashbook_invoice_ninja_token", admin, admin, true), org_admin_required),

    // Every other key: the settings page's.
    family("", staff, staff),
};

static_assert(rules.back().family && rules.back().key.empty(), "the table ends with the family of every key");

constexpr bool each_row_once()
{
    for (std::size_t i = 0; i < rules.size(); ++i) {
        for (std::size_t j = i + 1; j < rules.size(); ++j) {
            if (rules[i].key == rules[j].key && rules[i].family == rules[j].family)
                return false;
        }
    }
    return true;
}
static_assert(each_row_once(), "a key or family has two rows");

bool includes(SettingRoles roles, Role role)
{
    switch (roles) {
    case SettingRoles::everyone:
        return true;
    case SettingRoles::staff:
        return role == Role::admin || role == Role::teacher;
    case SettingRoles::admin:
        return role == Role::admin;
    }
    return false;
}

SettingRoles roles_for(SettingKeyRule const& rule, SettingUse use)
{
    return use == SettingUse::read ? rule.read : rule.write;
}

void write_roles(json::Writer& w, SettingRoles roles)
{
    w.begin_array();
    for (auto role : every_role) {
        if (includes(roles, role))
            write_json(w, role);
    }
    w.end_array();
}

// The first key of `keys` that `role` may not use, or none.
SettingKeyRule const* first_refused(Role role, SettingUse use, std::span<std::string_view const> keys)
{
    for (auto k : keys) {
        auto const& rule = setting_key_rule(k);
        if (!includes(roles_for(rule, use), role))
            return &rule;
    }
    return nullptr;
}

} // namespace

void write_json(json::Writer& w, SettingKeyRule const& rule)
{
    w.begin_object();
    w.key("key").string(rule.key);
    json::field(w, "family", rule.family);
    w.key("read");
    write_roles(w, rule.read);
    w.key("write");
    write_roles(w, rule.write);
    json::field(w, "secret", rule.secret);
    w.end_object();
}

std::span<SettingKeyRule const> setting_key_rules() { return rules; }

SettingKeyRule const& setting_key_rule(std::string_view k)
{
    SettingKeyRule const* best = &rules.back();
    for (auto const& rule : rules) {
        if (!rule.family && rule.key == k)
            return rule;
        if (rule.family && k.starts_with(rule.key) && rule.key.size() > best->key.size())
            best = &rule;
    }
    return *best;
}

bool is_secret_setting_key(std::string_view k) { return setting_key_rule(k).secret; }

bool may_use_setting(Role role, SettingUse use, std::string_view k)
{
    return includes(roles_for(setting_key_rule(k), use), role);
}

Result<User> require_setting_access(AppState& app, SettingUse use, std::span<std::string_view const> keys)
{
    HV_TRY(auto user, current_user(app));
    if (auto const* refused = first_refused(user.role, use, keys))
        return Error { std::string(refused->denied), ErrorKind::denied };
    return user;
}

Result<Done> check_setting_access(AppState& app, SettingUse use, std::span<std::string_view const> keys)
{
    bool open = true;
    for (auto k : keys)
        open = open && roles_for(setting_key_rule(k), use) == SettingRoles::everyone;
    if (open)
        return Done {};
    HV_CHECK(require_setting_access(app, use, keys));
    return Done {};
}

} // namespace hv
