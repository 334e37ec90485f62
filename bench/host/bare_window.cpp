// The yardstick of the start-up benchmark: a bare WebKitGTK window of ours
// that serves one empty page from the same scheme, with the same WebDriver
// hook, and nothing else (no bridge, no setup, no front end).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>

namespace {

// Set once in main before the main loop starts, then read by automation_view when a driver session
// asks for its view.
WebKitWebView* g_view = nullptr;
constexpr char kPage[] = "<!doctype html><html><head><meta charset=\"utf-8\"><title>bare</title></head><body>.</body></html>";

void serve(WebKitURISchemeRequest* request, gpointer) {
  // The stream reads kPage in place, without a copy or a free function, which works because the
  // array is static. The length leaves out the terminating NUL.
  GInputStream* s = g_memory_input_stream_new_from_data(kPage, sizeof kPage - 1, nullptr);
  WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(s, sizeof kPage - 1);
  webkit_uri_scheme_response_set_content_type(r, "text/html");
  webkit_uri_scheme_request_finish_with_response(request, r);
  g_object_unref(r);
  g_object_unref(s);
}

// Hands the driver the view already in the window instead of creating a second one.
WebKitWebView* automation_view(WebKitAutomationSession*, gpointer) { return g_view; }

void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  // The driver matches the capabilities a client requests against this name and version, so they
  // must agree with what the client asks for.
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Tallimo");
  webkit_application_info_set_version(info, 0, 1, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(automation_view), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  bool automation = false;
  for (int i = 1; i < argc; ++i) automation |= std::strcmp(argv[i], "--automation") == 0;
  gtk_init(&argc, &argv);
  WebKitWebContext* ctx = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(ctx, "tallimo", serve, nullptr, nullptr);
  if (automation) {
    webkit_web_context_set_automation_allowed(ctx, TRUE);
    g_signal_connect(ctx, "automation-started", G_CALLBACK(automation_started), nullptr);
  }
  // Both properties can only be set at construction, hence g_object_new; the context has to be the
  // one that carries the scheme handler and the automation permission.
  g_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "is-controlled-by-automation",
                                        automation, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(g_view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  // Swapped, so the handler receives the window: closing the view destroys it, which fires
  // "destroy" and ends gtk_main.
  g_signal_connect_swapped(g_view, "close", G_CALLBACK(gtk_widget_destroy), window);
  webkit_web_view_load_uri(g_view, "tallimo://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
