// The command bridge between the page and the command thread, and the
// interception of links that leave the page.
#include "programs/desktop/bridge.h"

#include "programs/desktop/command_queue.h"
#include "programs/desktop/page.h"
#include "programs/desktop/save_dialog.h"
#include "json/json.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

namespace hv::desktop {

namespace {

// The handlers live in a script world of their own: the page's scripts and
// every frame's scripts run in another world and cannot reach them.
constexpr char const* bridge_world = "halvorn-bridge";

// In the page's own world: the command client's entry point. Calls and
// answers cross to the bridge world as DOM events carrying text only: a call
// as its id and then its JSON text, two events one right after the other, an
// answer as "<id> <JSON>", written so by the native side. A large text (a
// whole backup document, either way) is thus never joined to another one,
// which would have the engine copy it whole.
constexpr char const* page_script = R"js((() => {
  'use strict';
  const pending = new Map();
  let last = 0;
  document.addEventListener('halvorn:reply', (event) => {
    const text = String(event.detail);
    const space = text.indexOf(' ');
    const id = Number(text.slice(0, space));
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    const answer = JSON.parse(text.slice(space + 1));
    if ('ok' in answer) call.resolve(answer.ok);
    else if ('error' in answer) call.reject(answer.error);
    else call.reject(new Error(answer.failure));
  });
  // Sends the call's id, then its texts, each as an event of its own.
  const send = (texts, resolve, reject) => {
    const id = ++last;
    pending.set(id, { resolve, reject });
    document.dispatchEvent(new CustomEvent('halvorn:invoke', { detail: String(id) }));
    for (const [type, text] of texts) document.dispatchEvent(new CustomEvent(type, { detail: text }));
  };
  const invoke = (command, args = {}) => new Promise((resolve, reject) => {
    send([['halvorn:call', JSON.stringify([String(command), args])]], resolve, reject);
  });
  const save = (file) => new Promise((resolve, reject) => {
    const base64 = typeof file.base64 === 'string';
    const about = JSON.stringify({ name: String(file.name), base64, title: String(file.title ?? ''),
      accept: String(file.accept ?? ''), cancel: String(file.cancel ?? '') });
    send([['halvorn:save', about], ['halvorn:content', String(base64 ? file.base64 : file.text)]], resolve, reject);
  });
  Object.defineProperty(window, '__HALVORN__', { value: Object.freeze({ invoke, save }) });
})();)js";

// In the bridge world: forwards calls with the document's true origin, and
// sends a link click that would open a new window, or take the page away,
// to the system's handler instead. The click must be the primary button
// without Meta or Alt, not already handled by the page, on a link (or inside
// one) to an http, https, mailto or tel address.
constexpr char const* bridge_script = R"js((() => {
  'use strict';
  const handlers = window.webkit.messageHandlers;
  const reply = (text) => document.dispatchEvent(new CustomEvent('halvorn:reply', { detail: text }));
  const answer = (id, posted) =>
    posted.then((text) => reply(String(text)), (error) => reply(id + ' ' + JSON.stringify({ failure: String(error) })));
  let next = '';
  let about = '';
  document.addEventListener('halvorn:invoke', (event) => { next = String(event.detail); });
  document.addEventListener('halvorn:call', (event) => {
    const id = next;
    next = '';
    answer(id, handlers.halvorn_invoke.postMessage({ origin: location.origin, id, call: String(event.detail) }));
  });
  document.addEventListener('halvorn:save', (event) => { about = String(event.detail); });
  document.addEventListener('halvorn:content', (event) => {
    const id = next;
    const file = about;
    next = about = '';
    answer(id, handlers.halvorn_save.postMessage({ origin: location.origin, id, about: file, content: String(event.detail) }));
  });
  const external = ['http:', 'https:', 'mailto:', 'tel:'];
  const sameFrame = ['', '_self', '_top', '_parent'];
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = event.composedPath().find((node) => node.nodeName && node.nodeName.toUpperCase() === 'A');
    if (!link) return;
    const href = typeof link.href === 'string' ? link.href : link.href && link.href.baseVal;
    if (!href) return;
    let url;
    try { url = new URL(href, document.baseURI); } catch (error) { return; }
    if (!external.includes(url.protocol)) return;
    const target = (link.getAttribute('target') || '').toLowerCase();
    if (!(target === '_blank' || event.ctrlKey || event.shiftKey || sameFrame.includes(target))) return;
    event.preventDefault();
    handlers.halvorn_open.postMessage({ origin: location.origin, url: url.href }).catch(() => {});
  });
})();)js";

struct Bridge {
    BridgeHooks hooks;
    WebKitWebView* view; // weak: cleared when the view goes
};

// A text of the engine's, converted once into memory of our own.
struct GText {
    struct Free {
        void operator()(char* text) const { g_free(text); }
    };
    std::unique_ptr<char, Free> text;
    std::size_t size = 0;
    std::string_view view() const { return { text.get(), size }; }
};

std::optional<GText> text_property(JSCValue* object, char const* name)
{
    if (!jsc_value_is_object(object))
        return std::nullopt;
    JSCValue* value = jsc_value_object_get_property(object, name);
    std::optional<GText> text;
    if (jsc_value_is_string(value)) {
        char* raw = jsc_value_to_string(value);
        text = GText { std::unique_ptr<char, GText::Free>(raw), std::strlen(raw) };
    }
    g_object_unref(value);
    return text;
}

std::optional<std::string> string_property(JSCValue* object, char const* name)
{
    auto text = text_property(object, name);
    if (!text)
        return std::nullopt;
    return std::string(text->view());
}

// Only the top-level document of the page's own origin is answered: the
// view must still show it, and the message must come from it.
bool from_page(Bridge const& bridge, JSCValue* message)
{
    if (!bridge.view)
        return false;
    char const* shown = webkit_web_view_get_uri(bridge.view);
    auto origin = string_property(message, "origin");
    return shown && is_page_uri(shown) && origin && *origin == page_origin;
}

// A reply travelling to the command thread and back; it is only touched on
// the window's thread.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    std::string answer;
};

gboolean deliver_reply(gpointer data)
{
    std::unique_ptr<PendingReply> pending(static_cast<PendingReply*>(data));
    JSCValue* value = jsc_value_new_string(pending->context, pending->answer.c_str());
    webkit_script_message_reply_return_value(pending->reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(pending->reply);
    g_object_unref(pending->context);
    return G_SOURCE_REMOVE;
}

PendingReply* pending_reply(JSCValue* message, WebKitScriptMessageReply* reply)
{
    return new PendingReply { webkit_script_message_reply_ref(reply),
        JSC_CONTEXT(g_object_ref(jsc_value_get_context(message))), {} };
}

// The answer's framing: the call's id and a space. An id that is no number
// of the page's client is answered as 0, which no call of it has.
std::string answer_framing(JSCValue* message)
{
    auto id = string_property(message, "id");
    bool number = id && !id->empty() && id->size() <= 16
        && std::all_of(id->begin(), id->end(), [](char c) { return c >= '0' && c <= '9'; });
    return (number ? *id : std::string("0")) + ' ';
}

gboolean on_invoke(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data)
{
    auto& bridge = *static_cast<Bridge*>(data);
    auto* pending = pending_reply(message, reply);
    pending->answer = answer_framing(message);
    // The call's text (a whole backup document, for an import) is read
    // where the engine's conversion put it, and dropped after the call.
    auto call = text_property(message, "call");
    if (!from_page(bridge, message) || !call) {
        pending->answer += R"({"failure":"Commands are answered only for the application's page"})";
        deliver_reply(pending);
        return TRUE;
    }
    bridge.hooks.commands->post([app = bridge.hooks.app, pending, call = std::make_shared<GText>(std::move(*call))] {
        answer_page_call_into(pending->answer, *app, call->view(), CallText { true });
        g_idle_add_full(G_PRIORITY_DEFAULT, deliver_reply, pending, nullptr);
    });
    return TRUE;
}

// The answer to a save: the saved file's path, null when the user
// cancelled, or the reason it could not be written.
void answer_save(PendingReply* pending, Result<std::optional<std::string>> const& saved)
{
    if (!saved.ok()) {
        pending->answer += "{\"error\":";
        json::append_string(pending->answer, saved.error());
    } else {
        pending->answer += "{\"ok\":";
        if (saved.value())
            json::append_string(pending->answer, *saved.value());
        else
            pending->answer += "null";
    }
    pending->answer += '}';
    deliver_reply(pending);
}

std::optional<SaveRequest> save_request(JSCValue* message)
{
    auto about = string_property(message, "about");
    auto content = text_property(message, "content");
    if (!about || !content)
        return std::nullopt;
    auto parsed = json::parse(*about);
    if (!parsed.ok() || !parsed.value().is_object())
        return std::nullopt;
    auto const& file = parsed.value();
    auto text = [&file](char const* key) {
        auto found = file.find(key);
        return found != file.end() && found->is_string() ? found->get<std::string>() : std::string();
    };
    SaveRequest request { text("name"), {}, text("title"), text("accept"), text("cancel") };
    auto base64 = file.find("base64");
    if (base64 != file.end() && base64->is_boolean() && base64->get<bool>()) {
        gsize size = 0;
        guchar* bytes = g_base64_decode(content->text.get(), &size);
        request.bytes.assign(reinterpret_cast<char const*>(bytes), size);
        g_free(bytes);
    } else {
        request.bytes.assign(content->view());
    }
    return request;
}

gboolean on_save(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data)
{
    auto& bridge = *static_cast<Bridge*>(data);
    auto* pending = pending_reply(message, reply);
    pending->answer = answer_framing(message);
    auto request = from_page(bridge, message) ? save_request(message) : std::nullopt;
    if (!request) {
        pending->answer += R"({"failure":"Files are saved only for the application's page"})";
        deliver_reply(pending);
        return TRUE;
    }
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(bridge.view));
    ask_and_save(GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr, std::move(*request),
        [pending](Result<std::optional<std::string>> saved) { answer_save(pending, saved); });
    return TRUE;
}

gboolean on_open(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data)
{
    auto& bridge = *static_cast<Bridge*>(data);
    auto url = string_property(message, "url");
    if (from_page(bridge, message) && url && opens_externally(*url))
        bridge.hooks.open_external(*url);
    JSCValue* nothing = jsc_value_new_null(jsc_value_get_context(message));
    webkit_script_message_reply_return_value(reply, nothing);
    g_object_unref(nothing);
    return TRUE;
}

void add_script(WebKitUserContentManager* manager, char const* source, char const* world)
{
    WebKitUserScript* script = world
        ? webkit_user_script_new_for_world(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr)
        : webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}

} // namespace

void install_bridge(WebKitWebView* view, BridgeHooks hooks)
{
    auto* manager = webkit_web_view_get_user_content_manager(view);
    auto* bridge = new Bridge { std::move(hooks), view };
    g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&bridge->view));
    // The bridge lives as long as the content manager that emits its signals.
    g_object_set_data_full(G_OBJECT(manager), "halvorn-bridge", bridge, [](gpointer data) {
        auto* bridge = static_cast<Bridge*>(data);
        if (bridge->view)
            g_object_remove_weak_pointer(G_OBJECT(bridge->view), reinterpret_cast<gpointer*>(&bridge->view));
        delete bridge;
    });
    g_signal_connect(manager, "script-message-with-reply-received::halvorn_invoke", G_CALLBACK(on_invoke), bridge);
    g_signal_connect(manager, "script-message-with-reply-received::halvorn_open", G_CALLBACK(on_open), bridge);
    g_signal_connect(manager, "script-message-with-reply-received::halvorn_save", G_CALLBACK(on_save), bridge);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, "halvorn_invoke", bridge_world);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, "halvorn_open", bridge_world);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, "halvorn_save", bridge_world);
    add_script(manager, page_script, nullptr);
    add_script(manager, bridge_script, bridge_world);
}

} // namespace hv::desktop
