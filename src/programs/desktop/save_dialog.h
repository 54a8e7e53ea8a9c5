// Saving a file the page made: the system's save dialog opens in the user's
// download folder with a name that no file there has, and the file is
// written owner-only where the user chose.
#pragma once

#include "base/result.h"

#include <functional>
#include <optional>
#include <string>

#include <gtk/gtk.h>

namespace hv::desktop {

struct SaveRequest {
    // The page's name for the file (made a plain file name here).
    std::string name;
    std::string bytes;
    // The dialog's title and its two buttons, in the page's language.
    std::string title;
    std::string accept;
    std::string cancel;
};

// The path of the saved file, none when the user cancelled, or why the file
// could not be written.
using SaveDone = std::function<void(Result<std::optional<std::string>>)>;

// The XDG download folder when it names a folder, else the home folder.
std::string download_folder();

// Shows the save dialog over `parent` and returns at once; `done` runs once,
// on the window's thread, when the user chose (the file is then written) or
// cancelled, or when the dialog goes with its window. Choosing an existing
// file, which the dialog confirms first, replaces it.
void ask_and_save(GtkWindow* parent, SaveRequest request, SaveDone done);

} // namespace hv::desktop
