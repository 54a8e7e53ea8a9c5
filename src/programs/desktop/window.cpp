// The window "main" and its web view.
#include "programs/desktop/window.h"

#include "programs/desktop/bridge.h"
#include "programs/desktop/page.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

namespace hv::desktop {

namespace {

constexpr int initial_width = 1200;
constexpr int initial_height = 800;
constexpr int minimum_width = 900;
constexpr int minimum_height = 600;

// The 16 x 16 window icon: '#' accent blue, 'o' white, ' ' transparent.
constexpr std::array<char const*, 16> icon_rows { {
    " ############## ",
    "################",
    "###oo######oo###",
    "###oo######oo###",
    "###oo######oo###",
    "###oo######oo###",
    "###oo######oo###",
    "###oooooooooo###",
    "###oooooooooo###",
    "###oo######oo###",
    "###oo######oo###",
    "###oo######oo###",
    "###oo######oo###",
    "###oo######oo###",
    "################",
    " ############## ",
} };

GdkPixbuf* window_icon()
{
    std::array<std::uint8_t, 16 * 16 * 4> pixels {};
    for (std::size_t y = 0; y < 16; ++y) {
        for (std::size_t x = 0; x < 16; ++x) {
            auto* p = &pixels[(y * 16 + x) * 4];
            switch (icon_rows[y][x]) {
            case '#':
                p[0] = 0x25, p[1] = 0x63, p[2] = 0xeb, p[3] = 0xff;
                break;
            case 'o':
                p[0] = 0xff, p[1] = 0xff, p[2] = 0xff, p[3] = 0xff;
                break;
            default:
                break;
            }
        }
    }
    GBytes* bytes = g_bytes_new(pixels.data(), pixels.size());
    GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, 16, 16, 16 * 4);
    g_bytes_unref(bytes);
    return icon;
}

// What the view's signal handlers need; freed with the view.
struct ViewState {
    std::function<void(std::string const& uri)> open_external;
};

void open_if_external(ViewState const& state, char const* uri)
{
    if (uri && opens_externally(uri))
        state.open_external(uri);
}

void finish_not_found(WebKitURISchemeRequest* request, char const* why)
{
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, why);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

// Every request of the page's origin is answered from the table; the entry
// document answers every path that names no file.
void serve_asset(WebKitURISchemeRequest* request, gpointer data)
{
    auto const& assets = *static_cast<assets::AssetTable const*>(data);
    char const* uri = webkit_uri_scheme_request_get_uri(request);
    if (!uri || !is_page_uri(uri))
        return finish_not_found(request, "Not found");
    auto found = assets::resolve_asset(assets, webkit_uri_scheme_request_get_path(request));
    if (!found.ok())
        return finish_not_found(request, found.error().c_str());
    if (!found.value())
        return finish_not_found(request, "Not found");
    auto& asset = *found.value();
    auto* body = new std::string(std::move(asset.bytes));
    GInputStream* stream = g_memory_input_stream_new_from_data(body->data(), static_cast<gssize>(body->size()),
        nullptr);
    g_object_set_data_full(G_OBJECT(stream), "halvorn-body", body,
        [](gpointer p) { delete static_cast<std::string*>(p); });
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body->size()));
    std::string content_type(asset.content_type);
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    // fetch() shows the page the headers, not the response's media type.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", content_type.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

// The top-level document stays on the page's origin. Navigations of any
// frame to mailto: and tel: never load in a view, and new windows never
// open: these go to the system's handler. A top-level navigation to an http
// or https address is dropped at its response (navigation decisions do not
// tell frames apart), and the load that fails for it hands it on.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data)
{
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        char const* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
        if (!webkit_response_policy_decision_is_main_frame_main_resource(response) || !uri || is_page_uri(uri)
            || !opens_externally(uri))
            return FALSE;
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    auto const& state = *static_cast<ViewState const*>(data);
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    char const* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    char* scheme = uri ? g_uri_parse_scheme(uri) : nullptr;
    bool mail_or_phone = scheme && (g_str_equal(scheme, "mailto") || g_str_equal(scheme, "tel"));
    g_free(scheme);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || mail_or_phone) {
        webkit_policy_decision_ignore(decision);
        open_if_external(state, uri);
        return TRUE;
    }
    return FALSE;
}

// A top-level load of another address that failed, or was dropped above,
// leaves the page as it was, without an error page in its place.
gboolean load_failed(WebKitWebView*, WebKitLoadEvent, char* failing_uri, GError*, gpointer data)
{
    if (!failing_uri || is_page_uri(failing_uri))
        return FALSE;
    open_if_external(*static_cast<ViewState const*>(data), failing_uri);
    return TRUE;
}

WebKitWebContext* page_context(MainWindowOptions const& options)
{
    auto base = std::filesystem::path(options.data_dir) / "webview";
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", (base / "data").c_str(), "base-cache-directory", (base / "cache").c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(context, page_scheme, serve_asset, new assets::AssetTable(options.assets),
        [](gpointer p) { delete static_cast<assets::AssetTable*>(p); });
    // Module scripts and fetch() are CORS requests even within one origin.
    webkit_security_manager_register_uri_scheme_as_cors_enabled(
        webkit_web_context_get_security_manager(context), page_scheme);
    return context;
}

} // namespace

MainWindow open_main_window(AppState& app, CommandQueue& commands, MainWindowOptions options)
{
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Halvorn");
    gtk_window_set_role(GTK_WINDOW(window), "main");
    gtk_window_set_default_size(GTK_WINDOW(window), initial_width, initial_height);
    GdkGeometry hints {};
    hints.min_width = minimum_width;
    hints.min_height = minimum_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    GdkPixbuf* icon = window_icon();
    gtk_window_set_icon(GTK_WINDOW(window), icon);
    g_object_unref(icon);

    WebKitWebContext* context = page_context(options);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
        "user-content-manager", content, nullptr));
    g_object_unref(content);
    g_object_unref(context);

    auto* state = new ViewState { options.open_external };
    g_object_set_data_full(G_OBJECT(view), "halvorn-view", state,
        [](gpointer p) { delete static_cast<ViewState*>(p); });
    g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), state);
    g_signal_connect(view, "load-failed", G_CALLBACK(load_failed), state);
    install_bridge(view, { &app, &commands, std::move(options.open_external) });

    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(view, page_url);
    return { GTK_WINDOW(window), view };
}

void open_with_system(GtkWindow* parent, std::string const& uri)
{
    GError* error = nullptr;
    if (!gtk_show_uri_on_window(parent, uri.c_str(), GDK_CURRENT_TIME, &error))
        g_error_free(error);
}

} // namespace hv::desktop
