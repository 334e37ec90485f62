// One HTTPS GET through libcurl, with certificate checks always on: only
// https is spoken, also after a redirect, and every transfer has connect and
// total time-outs and a size cap, so that a hostile or broken server costs
// bounded time and memory.
#include "https_get.hpp"

#include <curl/curl.h>

#include <cctype>
#include <memory>
#include <mutex>

namespace tallo::platform {

bool is_https(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (url.size() <= scheme.size()) return false;
  for (size_t i = 0; i < scheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
  }
  return true;
}

namespace {

void init_curl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

// What the GET may do: https alone, redirects included, with the peer's
// certificate and name checked; bounded in time, in speed and in size.
void limit_transfer(CURL* c, const UpdaterConfig& config, const std::string& url, long total_timeout_s,
                    std::size_t cap) {
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  if (!config.ca_file.empty()) {
    curl_easy_setopt(c, CURLOPT_CAINFO, config.ca_file.c_str());
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, config.connect_timeout_s);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, total_timeout_s);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, config.stall_bytes_per_s);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, config.stall_window_s);
  // A declared length above the cap stops the transfer before its body.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(cap));
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, ("Tallimo/" + config.current_version).c_str());
}

// Where the GET's body and error text go, and how it is cancelled.
void attach_receivers(CURL* c, const GetSink& sink, const std::atomic<bool>* cancelled, char* errbuf) {
  auto write = +[](char* data, size_t, size_t n, void* user) -> size_t {
    return (*static_cast<const GetSink*>(user))(data, n) ? n : CURL_WRITEFUNC_ERROR;
  };
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  if (cancelled) {
    // Called about once a second even while nothing arrives.
    auto progress = +[](void* flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
      return static_cast<const std::atomic<bool>*>(flag)->load() ? 1 : 0;
    };
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(cancelled));
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  }
}

// The GET, as curl ends it.
CURLcode perform_get(const UpdaterConfig& config, const std::string& url, long total_timeout_s, std::size_t cap,
                     const GetSink& sink, const std::atomic<bool>* cancelled, std::string& detail) {
  init_curl();
  if (cancelled && *cancelled) {
    detail = "cancelled";
    return CURLE_ABORTED_BY_CALLBACK;
  }
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) {
    detail = "out of memory";
    return CURLE_OUT_OF_MEMORY;
  }
  char errbuf[CURL_ERROR_SIZE] = {};
  limit_transfer(curl.get(), config, url, total_timeout_s, cap);
  attach_receivers(curl.get(), sink, cancelled, errbuf);
  CURLcode rc = curl_easy_perform(curl.get());
  if (rc != CURLE_OK) detail = *errbuf ? errbuf : curl_easy_strerror(rc);
  return rc;
}

}  // namespace

GetEnd https_get(const UpdaterConfig& config, const std::string& url, long total_timeout_s, std::size_t cap,
                 const GetSink& sink, const std::atomic<bool>* cancelled, std::string& detail) {
  switch (perform_get(config, url, total_timeout_s, cap, sink, cancelled, detail)) {
    case CURLE_OK:
      return GetEnd::Done;
    case CURLE_FILESIZE_EXCEEDED:
      return GetEnd::TooLarge;
    case CURLE_ABORTED_BY_CALLBACK:
      return GetEnd::Cancelled;
    default:
      return GetEnd::Failed;
  }
}

}  // namespace tallo::platform
