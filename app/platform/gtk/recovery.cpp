// The page taken back up after its process ended, or the native dialog when
// it ends again.
#include "recovery.hpp"

#include <string>

#include "host.hpp"
#include "page_text.hpp"
#include "tallo/app/state.hpp"

namespace tallo::platform {

PageRecovery::~PageRecovery() {
  if (restart_note_ != nullptr) webkit_user_script_unref(restart_note_);
}

void PageRecovery::page_ended(WebKitWebProcessTerminationReason reason) {
  const gint64 now = g_get_monotonic_time();
  const bool again = ended_at_ != 0 && now - ended_at_ < 60 * G_USEC_PER_SEC;
  ended_at_ = now;
  if (automation_) g_message("the page's process ended (%d)%s", static_cast<int>(reason), again ? ", again" : "");
  if (again) {
    show_display_failed_dialog();
  } else {
    restart_page();
  }
}

void PageRecovery::load_finished() {
  if (restart_note_ == nullptr) return;
  drop_restart_note();
}

void PageRecovery::drop_restart_note() {
  webkit_user_content_manager_remove_script(webkit_web_view_get_user_content_manager(host_.view()), restart_note_);
  webkit_user_script_unref(restart_note_);
  restart_note_ = nullptr;
}

// The reloaded page learns, before its own script runs, that it is a restart
// and which session is open; the note is taken away once that load is in.
void PageRecovery::restart_page() {
  std::string session;
  if (app::AppState* state = host_.store().try_get()) {
    try {
      session = app::current_session(*state)->id;
    } catch (const app::Rejection&) {
      // no session open (or its lock poisoned): the page boots as at start
    }
  }
  const std::string script =
      "window.__tallimoRestart = {session: " + (session.empty() ? std::string("null") : json_text(session)) + "};";
  if (restart_note_ != nullptr) drop_restart_note();
  restart_note_ = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(host_.view()), restart_note_);
  webkit_web_view_reload(host_.view());
}

void PageRecovery::show_display_failed_dialog() {
  GtkWidget* dialog = gtk_message_dialog_new(host_.window(), static_cast<GtkDialogFlags>(GTK_DIALOG_DESTROY_WITH_PARENT),
                                             GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE, "%s",
                                             "L'affichage de Tallimo s'est arrêté deux fois en une minute.");
  gtk_message_dialog_format_secondary_text(
      GTK_MESSAGE_DIALOG(dialog), "%s",
      "Vos données sont enregistrées. Fermez Tallimo puis relancez-le pour continuer.");
  gtk_window_set_title(GTK_WINDOW(dialog), "Affichage arrêté");
  gtk_dialog_add_button(GTK_DIALOG(dialog), "Fermer Tallimo", GTK_RESPONSE_CLOSE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
  // Whatever ends the dialog (its button, Escape, the window manager) ends
  // the program through the close request, backup included.
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint, gpointer host) {
                     gtk_widget_hide(GTK_WIDGET(d));
                     static_cast<WindowHost*>(host)->request_close();
                   }),
                   &host_);
  gtk_widget_show_all(dialog);
}

}  // namespace tallo::platform
