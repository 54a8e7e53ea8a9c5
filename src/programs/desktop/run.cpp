// Start-up of the desktop application: shell, setup step, window, event loop.
#include "programs/desktop/run.h"

#include "programs/desktop/command_queue.h"
#include "programs/desktop/window.h"
#include "app/app_state.h"
#include "app/startup.h"
#include "base/allocator.h"
#include "features/accounts/accounts.h"
#include "features/classroom/video_room.h"
#include "http/server.h"

#include <memory>
#include <system_error>
#include <thread>

namespace hv::desktop {

int run()
{
    tune_allocator();
    g_set_prgname("halvorn");
    g_set_application_name("Halvorn");
    if (!gtk_init_check(nullptr, nullptr))
        fatal_stop("failed to run the application", "cannot open the display");

    // No command can arrive before the shared state exists: the window that
    // sends them is opened after the setup step.
    auto started = app_setup();
    try {
        std::thread(prepare_sign_in).detach();
    } catch (std::system_error const& e) {
        fatal_stop("failed to spawn thread", e.what());
    }
    std::unique_ptr<CommandQueue> commands;
    try {
        commands = std::make_unique<CommandQueue>();
    } catch (std::system_error const& e) {
        fatal_stop("failed to spawn thread", e.what());
    }

    GtkWindow* window = nullptr;
    auto main_window = open_main_window(started.app, *commands,
        { assets::ui_assets(), started.data_dir, [&window](std::string const& uri) { open_with_system(window, uri); } });
    window = main_window.window;
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_main();
    // The shared state is never destroyed, so its video room is stopped
    // here; a program that ends any other way takes the room along by the
    // child's own parent-death signal.
    stop_video_room(started.app.video_room);
    http::wait_for_fired_stops();
    return 0;
}

} // namespace hv::desktop
