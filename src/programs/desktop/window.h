// The window "main": its fixed configuration, the web view that shows the
// embedded interface from the page's own scheme, and what the view may load.
#pragma once

#include "assets/assets.h"

#include <functional>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace hv {
struct AppState;
}

namespace hv::desktop {

class CommandQueue;

struct MainWindowOptions {
    hv::assets::AssetTable assets;
    // The web view keeps its storage and cache below this folder.
    std::string data_dir;
    // Hands an http, https, mailto or tel address to the system's handler.
    std::function<void(std::string const& uri)> open_external;
};

struct MainWindow {
    GtkWindow* window;
    WebKitWebView* view;
};

// Creates the window, shows it and starts loading the entry document. The
// window is "Halvorn", 1200 x 800 at first and never below 900 x 600. The
// top-level page stays on the page's origin: a navigation elsewhere goes to
// `open_external` when that may open it, and is dropped otherwise; frames
// load what they are given. `app` and `commands` must outlive the window.
MainWindow open_main_window(AppState& app, CommandQueue& commands, MainWindowOptions options);

// Opens an address with the system's handler; shows nothing when none works.
void open_with_system(GtkWindow* parent, std::string const& uri);

} // namespace hv::desktop
