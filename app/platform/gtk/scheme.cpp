// Our scheme's requests answered from the embedded assets.
#include "scheme.hpp"

#include <cstdlib>
#include <string>

namespace tallo::platform {

namespace {

// Answers the request in one go, from a copy of the body: g_bytes_new duplicates the bytes, so `r`
// may be destroyed as soon as this returns, even if WebKit reads the stream later.
void finish_response(WebKitURISchemeRequest* request, const Response& r) {
  GBytes* bytes = g_bytes_new(r.body.data(), r.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), nullptr);
  // WebKit needs the type set both ways: without the call the page is taken
  // for a download, without the header nosniff drops the stylesheet.
  webkit_uri_scheme_response_set_content_type(response, r.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", r.content_type.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  // Appending never replaces: a name already set above would be sent twice, so `r.headers` should
  // not repeat those two.
  for (const auto& [name, value] : r.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  // The response takes ownership of `headers`, which is why they are not released with the other
  // objects below.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Holds its own reference on the request and the whole response, since both must outlive the
// scheme handler that started the wait.
struct DelayedResponse {
  WebKitURISchemeRequest* request;
  Response response;
};

// The test seam's delay in milliseconds, 0 when not asked for.
int test_page_delay_ms() {
  const char* delay = std::getenv("TALLIMO_TEST_PAGE_DELAY_MS");
  // Text that is not a number gives 0, and a negative number passes through; the caller delays
  // only above 0, so "250" waits 250 ms while "abc" and "-5" answer at once.
  return delay != nullptr ? std::atoi(delay) : 0;
}

void finish_response_later(WebKitURISchemeRequest* request, Response r, int delay_ms) {
  auto* later = new DelayedResponse{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), std::move(r)};
  // The timer fires once on the main loop; the second function frees `later` when the source is
  // removed, so the first must not.
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(delay_ms),
      [](gpointer p) -> gboolean {
        auto* d = static_cast<DelayedResponse*>(p);
        finish_response(d->request, d->response);
        return G_SOURCE_REMOVE;
      },
      later,
      [](gpointer p) {
        auto* d = static_cast<DelayedResponse*>(p);
        g_object_unref(d->request);
        delete d;
      });
}

}  // namespace

void AppScheme::register_on(WebKitWebContext* context) {
  // `this` is handed over as a bare pointer with no destroy function, so this object must outlive
  // any request the context can still make.
  webkit_web_context_register_uri_scheme(context, std::string(config_.scheme).c_str(), &on_request, this, nullptr);
}

void AppScheme::on_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<AppScheme*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (uri == nullptr || !self->own_.holds(uri)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "not Tallimo's own origin");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  Response r = serve(self->assets_, path != nullptr ? path : "", self->config_.policy, self->config_.origin);
  if (self->automation_ && r.content_type == "text/html") {
    // `r` is moved from here, so the return also keeps the request from being answered a second
    // time below.
    if (const int delay = test_page_delay_ms(); delay > 0) return finish_response_later(request, std::move(r), delay);
  }
  finish_response(request, r);
}

}  // namespace tallo::platform
