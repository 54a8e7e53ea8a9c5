// The one record every command receives, and the plain records it holds.
#pragma once

#include "app/caller.h"
#include "app/hub_pin.h"
#include "base/child_process.h"
#include "base/clock.h"
#include "base/locked.h"
#include "db/database.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace hv {

// Fires once to stop a running server; empty when none runs.
using ShutdownSignal = std::function<void()>;

struct VideoRoomState {
    std::string room = "classroom";
    // The video-room child process from its start until the next stop or
    // start, also once it has ended by itself; none at start. It is stopped
    // when the state goes away.
    Locked<std::optional<ChildProcess>> process;
    std::uint16_t port = 8443;
};

struct HubState {
    bool running = false;
    std::uint16_t port = 8765;
    std::optional<std::string> session_id;
    std::optional<std::string> course_id;
    std::optional<std::string> course_title;
    // The running session's PIN, the one the hub server checks against and
    // may replace; none while idle.
    std::shared_ptr<HubPin> pin;
    std::optional<std::string> video_url;
    std::optional<ShutdownSignal> shutdown;
};

struct SyncServerState {
    bool running = false;
    std::string sync_token;
    std::optional<ShutdownSignal> shutdown;
};

// Built once at start-up and never replaced. The Database lock is always
// taken first; the other locks are held only for one copy or one store.
struct AppState {
    explicit AppState(Database database)
        : db(std::move(database))
    {
    }

    VideoRoomState video_room;
    Database db;
    Locked<HubState> hub;
    Locked<SyncServerState> sync_server;
    Locked<std::optional<DesktopSession>> session;
    Locked<std::optional<std::string>> active_school_id;
    // The clock of the command bodies whose rules turn on the time (expiry
    // checks); tests set one of their own.
    Clock clock { now };
    // Where whole-database files wait on their way elsewhere (documents
    // pushed to a peer or pulled from one, the sync server's exports and
    // received bodies): the data directory's temporary folder, which the
    // program prepared at its start (`prepare_temp_folder`); empty (tests):
    // the system's temporary folder.
    std::string temp_dir;
};

} // namespace hv
