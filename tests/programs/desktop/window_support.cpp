// The event loop, page scripts and screenshots of the window tests.
#include "programs/desktop/window_support.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

namespace hv::testing_window {

// Tests `done` before the clock, so a condition that already holds succeeds even with a limit of
// zero, and one met in the last round still counts. The loop is polled without blocking and sleeps
// 2 ms only when no event was waiting. A callback that blocks can overrun the limit.
bool run_until(std::function<bool()> const& done, std::chrono::milliseconds limit)
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        if (!g_main_context_iteration(nullptr, FALSE))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

void run_for(std::chrono::milliseconds span)
{
    auto end = std::chrono::steady_clock::now() + span;
    // The limit lies a second beyond the span, so the condition ends the wait and not the limit.
    run_until([&] { return std::chrono::steady_clock::now() > end; }, span + std::chrono::seconds(1));
}

namespace {

struct Evaluation {
    // Empty until the page has answered, which is what page_eval waits for.
    std::optional<std::string> text;
};

// The callback owns a share of what it fills in: an answer that comes after
// the wait gave up lands there, not in a caller's frame that is gone.
template<class T>
std::shared_ptr<T>& callback_share(gpointer data)
{
    return *static_cast<std::shared_ptr<T>*>(data);
}

void evaluated(GObject* view, GAsyncResult* result, gpointer data)
{
    // Takes over the heap-held share made by page_eval, so it is released on both ways out of this
    // function.
    std::unique_ptr<std::shared_ptr<Evaluation>> owned(&callback_share<Evaluation>(data));
    auto& evaluation = **owned;
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (!value) {
        evaluation.text = std::string("exception: ") + error->message;
        g_error_free(error);
        return;
    }
    char* text = jsc_value_to_string(value);
    evaluation.text = text;
    g_free(text);
    g_object_unref(value);
}

} // namespace

std::string page_eval(WebKitWebView* view, std::string const& body)
{
    auto evaluation = std::make_shared<Evaluation>();
    // The body runs in an inner function, so its own `return` still passes through the conversion
    // to text: "return 1 + 2;" comes back as "3", and a string comes back without quotes.
    std::string wrapped = "const value = await (async () => {" + body
        + "})(); return typeof value === 'string' ? value : JSON.stringify(value);";
    webkit_web_view_call_async_javascript_function(view, wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        evaluated, new std::shared_ptr<Evaluation>(evaluation));
    if (!run_until([&] { return evaluation->text.has_value(); }))
        return "exception: no answer from the page";
    return *evaluation->text;
}

bool page_wait(WebKitWebView* view, std::string const& condition, std::chrono::milliseconds limit)
{
    auto end = std::chrono::steady_clock::now() + limit;
    // A condition that throws gives "exception: ...", which is not "true", so it counts as not yet
    // met and is tried again. The limit is looked at only between evaluations, and a silent page
    // can hold one of them for run_until's default 30 seconds.
    while (page_eval(view, "return Boolean(" + condition + ");") != "true") {
        if (std::chrono::steady_clock::now() > end)
            return false;
        run_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string artifacts_dir()
{
    auto dir = std::filesystem::path(HALVORN_BINARY_DIR) / "test-artifacts";
    std::filesystem::create_directories(dir);
    return dir.string();
}

namespace {

struct Snapshot {
    bool done = false;
    std::string path;
    bool written = false;
};

void snapshot_taken(GObject* view, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<std::shared_ptr<Snapshot>> owned(&callback_share<Snapshot>(data));
    auto& snapshot = **owned;
    // Set before the surface is examined, so a failed snapshot ends the wait at once instead of
    // using up its whole limit.
    snapshot.done = true;
    cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
    if (!surface)
        return;
    snapshot.written = cairo_surface_write_to_png(surface, snapshot.path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
}

} // namespace

std::string save_snapshot(WebKitWebView* view, std::string const& name)
{
    auto snapshot = std::make_shared<Snapshot>();
    auto path = std::filesystem::path(artifacts_dir()) / (name + ".png");
    std::filesystem::create_directories(path.parent_path());
    snapshot->path = path.string();
    webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        snapshot_taken, new std::shared_ptr<Snapshot>(snapshot));
    run_until([&] { return snapshot->done; });
    // An empty path stands for a timeout, a missing surface and a failed write alike; callers test
    // for emptiness.
    return snapshot->written ? snapshot->path : std::string();
}

} // namespace hv::testing_window
