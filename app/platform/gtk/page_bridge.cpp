// The glue between the web view and the bridge: the page's messages in, the
// bridge's answers and scripts out, for our own page only.
#include <memory>
#include <string>

#include "host.hpp"
#include "tallo/app/grant.hpp"

namespace tallo::platform {

namespace {

constexpr const char* kMessageHandler = "tallimo";

}  // namespace

void WindowHost::make_bridge() {
  bridge_ = std::make_unique<Bridge>(app::main_window_grant(), config_.main_window.label, store_, worker_,
                                     &WindowHost::post_to_main, options_.automation);
  bridge_->set_deliverer([this](std::string script, std::function<void()> evaluated) {
    deliver(std::move(script), std::move(evaluated));
  });
}

// Only our own page is answered: a page of another origin that got into the
// window is given nothing (and `evaluated` runs at once).
void WindowHost::deliver(std::string script, std::function<void()> evaluated) {
  if (!lock_.own_page_shown(view_)) {
    if (evaluated) evaluated();
    return;
  }
  if (!evaluated) {
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    return;
  }
  auto* then = new std::function<void()>(std::move(evaluated));
  webkit_web_view_evaluate_javascript(
      view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void()>> done(static_cast<std::function<void()>*>(data));
        GError* error = nullptr;
        if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error)) {
          g_object_unref(value);
        }
        if (error != nullptr) g_error_free(error);  // a page gone or reloaded: the script never ran
        (*done)();
      },
      then);
}

// The page posts its messages to window.webkit.messageHandlers.tallimo, each
// answered through the promise the post returns.
void WindowHost::open_message_channel() {
  content_ = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, kMessageHandler, nullptr);
  g_signal_connect(content_, (std::string("script-message-with-reply-received::") + kMessageHandler).c_str(),
                   G_CALLBACK(&on_message), this);
}

gboolean WindowHost::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                gpointer data) {
  auto* self = static_cast<WindowHost*>(data);
  std::string text;
  if (jsc_value_is_string(value)) {
    gchar* s = jsc_value_to_string(value);
    text = s;
    g_free(s);
  }
  const app::Origin origin = self->lock_.own_page_shown(self->view_) ? app::Origin::Local : app::Origin::Remote;

  webkit_script_message_reply_ref(reply);
  auto* js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  self->bridge_->handle(text, origin, [reply, js](std::string envelope) {
    JSCValue* answer = jsc_value_new_string(js, envelope.c_str());
    // The script's copy is what goes to the page: the text (100 Mo for a large
    // session) goes before the message that carries it is made.
    std::string().swap(envelope);
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  });
  return TRUE;
}

}  // namespace tallo::platform
