// Live polls of a class session: one open multiple-choice question at a
// time, answered by pupils by name, one vote per name.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hv::json {
class Writer;
}
namespace hv::db {
class Connection;
class ReadConnection;
}

namespace hv {

struct VotePollInput;

struct SessionPoll {
    std::string id;
    std::string session_id;
    std::string question;
    std::vector<std::string> options; // empty when the stored list is not a JSON array of texts
    std::string status;               // "open" or "closed"
    std::string created_at;
};
void write_json(json::Writer&, SessionPoll const&);

struct PollResults {
    SessionPoll poll;
    std::vector<std::int64_t> vote_counts; // one per option, in option order
    std::int64_t total_votes = 0;
};
void write_json(json::Writer&, PollResults const&);

// The caller holds the Database lock for these; none checks who asks, so the
// class hub checks the poll belongs to its running session first.
// "Poll not found" for an unknown id and for any failure reading it.
Result<SessionPoll> load_session_poll(db::Connection&, std::string const& poll_id);
// The counts per option; votes for an index outside the options are left out.
Result<PollResults> load_poll_results(db::ReadConnection&, SessionPoll const&);
// Stores the voter's answer, or replaces their earlier one (the name is
// trimmed and compared exactly), and answers the counts after it. Refusals
// in this order: "Student name is required", "Poll not found", "Poll is
// closed", "Invalid option".
Result<PollResults> record_poll_vote(db::Connection&, VotePollInput const&);
// The session's newest open poll, or none.
Result<std::optional<SessionPoll>> find_open_session_poll(db::ReadConnection&, std::string const& session_id);

class CommandTable;
void register_poll_commands(CommandTable&);

} // namespace hv
