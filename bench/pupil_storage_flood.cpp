// One join token tries to fill the class hub's database: 40 hand-ins each
// with a file of 2 MiB, then 30 forum posts of the largest body the route
// takes, on one kept-alive connection; then a classmate hands in one file.
// Prints what each wave was answered and what the database keeps for the
// pupil beside the bound, and what its file grew by (pages and indexes
// besides the bytes kept). Run by hand (release build):
//
//     bench_pupil_storage_flood [hand-ins=40] [posts=30]
//
// The hub runs in this process on a real database file in a temporary
// folder, on a port of the system's choice.
#include "base/clock.h"
#include "bench_support.h"
#include "db/database.h"
#include "features/assessment/submissions.h"
#include "http/json_body.h"
#include "http/server.h"
#include "servers/hub/hub_server.h"
#include "servers/hub/pupil_storage.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

namespace fs = std::filesystem;

using bench::Client;
using bench::must;

namespace {

std::string post(std::string const& path, std::string const& body, std::string const& token = {})
{
    return "POST " + path + " HTTP/1.1\r\nHost: hub\r\nContent-Type: application/json\r\n"
        + (token.empty() ? "" : std::string(hv::hub_token_header) + ": " + token + "\r\n")
        + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string join(std::uint16_t port, std::string const& name)
{
    Client client("127.0.0.1", port);
    std::string body;
    auto request = post("/api/hub/join", nlohmann::json { { "pin", "123456" }, { "name", name } }.dump());
    auto status = client.exchange(request, std::chrono::seconds(30), &body);
    if (status != 200)
        throw std::runtime_error("the check-in was refused");
    return nlohmann::json::parse(body).at("token").get<std::string>();
}

// The database and its log, once the log is written back.
double database_mib(hv::Database const& db, fs::path const& dir)
{
    {
        auto g = must(db.lock());
        must(g->execute("PRAGMA wal_checkpoint(TRUNCATE)"));
    }
    std::uintmax_t bytes = 0;
    for (auto const* name : { "halvorn.db", "halvorn.db-wal" }) {
        std::error_code ec;
        auto size = fs::file_size(dir / name, ec);
        if (!ec)
            bytes += size;
    }
    return double(bytes) / (1024.0 * 1024.0);
}

struct Tally {
    std::map<std::string, int> statuses;
    int with_reason = 0;

    void add(std::optional<int> status, std::string const& body)
    {
        ++statuses[status ? std::to_string(*status) : "no answer"];
        if (status == 400 && body == nlohmann::json { { "error", hv::pupil_storage_full } }.dump())
            ++with_reason;
    }
    std::string text() const
    {
        std::string out;
        for (auto const& [status, n] : statuses)
            out += (out.empty() ? "" : ", ") + std::to_string(n) + " x " + status;
        return out;
    }
};

Tally send_all(std::uint16_t port, std::string const& request, int count)
{
    Tally tally;
    Client client("127.0.0.1", port);
    for (int i = 0; i < count; ++i) {
        std::string body;
        auto status = client.exchange(request, std::chrono::seconds(60), &body);
        tally.add(status, body);
    }
    return tally;
}

} // namespace

int main(int argc, char** argv)
{
    int const hand_ins = argc > 1 ? std::atoi(argv[1]) : 40;
    int const posts = argc > 2 ? std::atoi(argv[2]) : 30;
    auto dir = fs::temp_directory_path() / ("halvorn-pupil-storage-" + hv::new_uuid());
    fs::create_directories(dir);
    int status = 0;
    try {
        hv::Database db(must(hv::open_database((dir / "halvorn.db").string())));
        hv::HubState hub;
        auto port = bench::start_live_hub(hub, db, "Storage");
        std::string assignment, topic = hv::new_uuid();
        {
            auto g = must(db.lock());
            auto row = must(g->query_row("SELECT id FROM assignments WHERE course_id = ?1", { *hub.course_id }));
            if (!row)
                throw std::runtime_error("the course has no assignment");
            assignment = row->text(0);
            must(g->execute("INSERT INTO forum_topics (id, course_id, title, author_name, created_at) "
                            "VALUES (?1, ?2, 'Talk', 'Teacher', ?3)",
                { topic, *hub.course_id, hv::now_rfc3339() }));
        }
        auto file = std::string(hv::max_attachment_base64_length - 4, 'A') + "AAA=";
        auto hand_in = [&](std::string const& name) {
            return nlohmann::json { { "assignment_id", assignment }, { "student_name", name }, { "body", "scan" },
                { "file_name", "scan.pdf" }, { "file_data", file } }
                .dump();
        };
        auto const bound = double(hv::max_pupil_stored_bytes) / (1024.0 * 1024.0);
        hv::HubSession const session { *hub.session_id, *hub.course_id, "Storage", "123456", std::nullopt };
        auto kept_mib = [&] {
            auto g = must(db.lock());
            return double(must(hv::pupil_stored_bytes(g.conn(), session, "Eve Prank"))) / (1024.0 * 1024.0);
        };
        auto token = join(port, "Eve Prank");
        auto start = database_mib(db, dir);
        std::printf("database at the start: %.2f MiB\n", start);

        auto files = send_all(port, post("/api/student/submit", hand_in("Eve Prank"), token), hand_ins);
        auto after_files = database_mib(db, dir);
        std::printf("%d hand-ins of 2 MiB files: %s (%d refused saying why)\n", hand_ins, files.text().c_str(),
            files.with_reason);
        std::printf("  kept for the pupil %.2f MiB   (must: at most %.0f MiB); the database file grew %.2f MiB\n",
            kept_mib(), bound, after_files - start);

        // The largest post the route's body limit lets through.
        auto wrapper = nlohmann::json { { "topic_id", topic }, { "author_name", "Eve Prank" }, { "body", "" } }.dump();
        auto text = std::string(hv::http::default_body_limit - wrapper.size(), 'p');
        auto post_body = nlohmann::json { { "topic_id", topic }, { "author_name", "Eve Prank" }, { "body", text } };
        auto forum = send_all(port, post("/api/student/forum/post", post_body.dump(), token), posts);
        auto after_posts = database_mib(db, dir);
        std::printf("%d forum posts of %.2f MiB: %s (%d refused saying why)\n", posts,
            double(text.size()) / (1024.0 * 1024.0), forum.text().c_str(), forum.with_reason);
        std::printf("  kept for the pupil %.2f MiB in all   (must: at most %.0f MiB); the database file grew %.2f"
                    " MiB\n",
            kept_mib(), bound, after_posts - start);

        auto classmate = send_all(port, post("/api/student/submit", hand_in("Ada Class"), join(port, "Ada Class")), 1);
        std::printf("then a classmate's hand-in of a 2 MiB file: %s   (must: 1 x 200)\n", classmate.text().c_str());
        hv::stop_hub_server(hub);
        // As the programs do: no worker thread outlives the clean-up at exit.
        hv::http::wait_for_fired_stops();
    } catch (std::exception const& e) {
        std::fprintf(stderr, "pupil storage flood: %s\n", e.what());
        status = 2;
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return status;
}
