// What the compliance tests share: an administrator working in MAIN on a
// clock that stands still, and stored inbound messages written straight into
// the database as the webhook stores them.
#pragma once

#include "base/uuid.h"
#include "features/classroom/classroom_fixtures.h"
#include "fixtures/fake_clock.h"
#include "fixtures/gradebook_builders.h"
#include "fixtures/test_app.h"

#include <optional>
#include <string>

namespace hv::compliance_test {

struct Admin {
    fixtures::TestApp app;
    fixtures::FakeClock clock { "2026-03-02T09:00:00+00:00" };

    Admin()
    {
        app.state().clock = clock.clock();
        fixtures::act_as_admin_of_main(app);
    }
};

struct Inbound {
    std::string body = "Hello";
    std::optional<std::string> user_id = std::nullopt;
    std::optional<std::string> user_name = std::nullopt;
    std::string status = "pending";
    std::string received_at = "2026-03-01T10:00:00+00:00";
    std::string from_phone = "15551230000";
};

// The new row's id.
inline std::string add_inbound(fixtures::TestApp& app, Inbound const& m)
{
    auto id = new_uuid();
    fixtures::exec(app,
        "INSERT INTO whatsapp_inbound_messages (id, wa_message_id, from_phone, from_user_id, from_user_name, body,\n"
        "status, received_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
        { id, "wamid." + id, m.from_phone, db::value_of(m.user_id), db::value_of(m.user_name), m.body, m.status,
            m.received_at });
    return id;
}

inline std::string setting(fixtures::TestApp& app, std::string const& key)
{
    auto value = fixtures::query_value(app, "SELECT COALESCE((SELECT value FROM settings WHERE key = ?1), '<absent>')",
        { key });
    return std::get<std::string>(value);
}

inline void store_setting(fixtures::TestApp& app, std::string const& key, std::string const& value)
{
    fixtures::exec(app, "INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)", { key, value });
}

} // namespace hv::compliance_test
