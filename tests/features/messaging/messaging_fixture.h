// What the messaging tests share: a loopback stand-in of the Cloud API that
// answers the messages edge as the service does, and builders of contact
// groups and their members.
//
//     messaging::CloudApi api;                 // the client points at it
//     api.configure(app);                      // number id and token stored
//     auto group = messaging::add_group(app, course, "Class", "custom");
//     messaging::add_member(app, group, "Ada", "+15550000001", true);
#pragma once

#include "fixtures/test_app.h"
#include "net/servers.h"

#include <optional>
#include <string>
#include <vector>

namespace hv::messaging_test {

inline constexpr char const* phone_number_id = "1098765";
inline constexpr char const* access_token = "EAAG-test-token";
// The messages edge of the stand-in's business number.
inline constexpr char const* messages_path = "/v21.0/1098765/messages";

class CloudApi {
public:
    CloudApi();
    ~CloudApi();

    // Stores the number id and the access token.
    void configure(fixtures::TestApp&);
    // Refuses every message to `to` with `status` and the service's error
    // object.
    void refuse(std::string const& to, int status = 400);

    test::HttpStandIn server;
    // The bodies posted to the messages edge, in order.
    std::vector<std::string> message_bodies() const;
};

// A contact group written straight into the database.
std::string add_group(fixtures::TestApp&, std::string const& course_id, std::string const& name,
    std::string const& kind);
// A user of the main school (pupil by default) in the group, with a phone
// (none for nullopt) and consent (none for nullopt, else opted in or out).
std::string add_member(fixtures::TestApp&, std::string const& group_id, std::string const& name,
    std::optional<std::string> const& phone, std::optional<bool> consent, std::string const& role = "student");
// The demo course of the main school.
std::string demo_course(fixtures::TestApp&);

} // namespace hv::messaging_test
