// The save dialog of the window and the writing of the chosen file.
#include "programs/desktop/save_dialog.h"

#include "programs/desktop/saved_files.h"

#include <filesystem>
#include <memory>
#include <utility>

namespace hv::desktop {

std::string download_folder()
{
    char const* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    if (folder && g_file_test(folder, G_FILE_TEST_IS_DIR))
        return folder;
    return g_get_home_dir();
}

namespace {

// What a dialog on screen answers for; freed with the dialog.
struct PendingSave {
    SaveRequest request;
    SaveDone done;
    std::string folder; // where the dialog opened
    bool answered = false;
};

// The chosen file. Until the dialog has read the folder it opened in, it
// knows only the name typed; the file then goes into that folder.
std::optional<std::string> chosen_file(GtkFileChooser* chooser, std::string const& opened_in)
{
    std::optional<std::string> chosen;
    if (char* path = gtk_file_chooser_get_filename(chooser)) {
        chosen = path;
        g_free(path);
        return chosen;
    }
    char* name = gtk_file_chooser_get_current_name(chooser);
    if (name && *name) {
        char* folder = gtk_file_chooser_get_current_folder(chooser);
        chosen = (std::filesystem::path(folder ? folder : opened_in) / name).string();
        g_free(folder);
    }
    g_free(name);
    return chosen;
}

// A button's label as it stands: an underscore would mark a shortcut key.
std::string label(std::string const& text, char const* fallback)
{
    std::string out;
    for (char c : text.empty() ? std::string(fallback) : text) {
        out += c;
        if (c == '_')
            out += '_';
    }
    return out;
}

void on_response(GtkDialog* dialog, int response, gpointer data)
{
    auto& pending = *static_cast<PendingSave*>(data);
    if (pending.answered)
        return;
    pending.answered = true;
    std::optional<std::string> chosen;
    if (response == GTK_RESPONSE_ACCEPT)
        chosen = chosen_file(GTK_FILE_CHOOSER(dialog), pending.folder);
    gtk_widget_hide(GTK_WIDGET(dialog));
    if (!chosen) {
        pending.done(std::optional<std::string> {});
    } else {
        // An existing file can only have been chosen through the dialog's
        // own question whether to replace it.
        bool replace = g_file_test(chosen->c_str(), G_FILE_TEST_EXISTS);
        auto saved = save_private_file(*chosen, pending.request.bytes, replace);
        if (saved.ok())
            pending.done(std::move(chosen));
        else
            pending.done(std::move(saved).take_error());
    }
    // Destroyed once the dialog's own handling of the answer is over (its
    // window may have taken it along by then).
    g_idle_add_full(G_PRIORITY_DEFAULT, [](gpointer widget) {
            gtk_widget_destroy(GTK_WIDGET(widget));
            return G_SOURCE_REMOVE;
        },
        g_object_ref(dialog), g_object_unref);
}

} // namespace

void ask_and_save(GtkWindow* parent, SaveRequest request, SaveDone done)
{
    auto folder = download_folder();
    auto name = free_file_name(folder, plain_file_name(request.name));
    GtkWidget* dialog = gtk_file_chooser_dialog_new(request.title.empty() ? "Save" : request.title.c_str(), parent,
        GTK_FILE_CHOOSER_ACTION_SAVE, label(request.cancel, "Cancel").c_str(), GTK_RESPONSE_CANCEL,
        label(request.accept, "Save").c_str(), GTK_RESPONSE_ACCEPT, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_current_folder(chooser, folder.c_str());
    gtk_file_chooser_set_current_name(chooser, name.c_str());
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);

    auto* pending = new PendingSave { std::move(request), std::move(done), folder };
    // A dialog that goes without an answer (its window closed) counts as cancelled.
    g_object_set_data_full(G_OBJECT(dialog), "halvorn-save", pending, [](gpointer data) {
        std::unique_ptr<PendingSave> pending(static_cast<PendingSave*>(data));
        if (!pending->answered)
            pending->done(std::optional<std::string> {});
    });
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
    gtk_widget_show(dialog);
}

} // namespace hv::desktop
