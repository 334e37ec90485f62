// The page's assets: paths to files or to the page, content types, the page's content security
// policy, a missing page or a corrupt stream answered 500.
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <vector>

#include "platform/assets.hpp"
#include "tallo/app/config.hpp"

namespace tallo::platform {
namespace {

// Makes the kind of stream that the asset code decodes. `size` goes in as the buffer's capacity
// and comes back as the number of bytes written, hence the resize. The check is an EXPECT because
// ASSERT returns without a value, which does not compile in a function that returns a vector.
std::vector<uint8_t> brotli(std::string_view data) {
  size_t size = BrotliEncoderMaxCompressedSize(data.size()) + 16;
  std::vector<uint8_t> out(size);
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                                    reinterpret_cast<const uint8_t*>(data.data()), &size, out.data()));
  out.resize(size);
  return out;
}

// The signature and some filler are enough for detection by content; no test decodes the image.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest of a png";
const std::string kWoff2 = "wOF2" + std::string(40, '\0');
// The single quotes are part of the value: a content security policy writes a hash source with
// them, and the policy tests expect this text verbatim.
constexpr std::string_view kHash = "'sha256-AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA='";
const std::string kOrigin(app::kConfig.origin);
const std::string kPolicy(app::kConfig.policy);

// A small front end: page, script, stylesheet, image, font, and a page of
// its own under a folder.
class AssetService : public ::testing::Test {
 protected:
  AssetService() {
    add("/index.html", "<!doctype html><p>page</p>");
    // Has to stay the second file added: the corrupt-stream test takes streams_[1] to be this
    // script.
    add("/assets/index-ABCDEFGH.js", "console.log(1)");
    add("/assets/index-ABCDEFGH.css", "body{}");
    add("/assets/mark-white.png", kPng);
    add("/assets/neulis.woff2", kWoff2);
    add("/guide/index.html", "<p>guide</p>");
    add("/notes.txt", "plain");
    add("/blob", "\x01\x02");
    add("/data.bin", "\x01\x02");
    add("/odd.xyz", "\x01\x02");
    add("/Upper.PNG", "not really a png");
    // Runs after the last `add`, when `paths_` and `streams_` have stopped growing. A vector that
    // grows may move its elements, and an entry referring to one by address would then point at
    // freed memory.
    for (size_t i = 0; i < paths_.size(); ++i) files_.push_back({paths_[i], streams_[i]});
    set_ = AssetSet{files_, hashes_, {}};
  }
  // Pushes to both vectors, so that paths_[i] and streams_[i] belong to the same file.
  void add(std::string path, std::string_view data) {
    paths_.push_back(std::move(path));
    streams_.push_back(brotli(data));
  }

  std::vector<std::string> paths_;
  std::vector<std::vector<uint8_t>> streams_;
  std::vector<AssetFile> files_;
  std::vector<HashSource> hashes_{{HashKind::Script, kHash}};
  AssetSet set_;

  Response get(std::string_view path) { return serve(set_, path, kPolicy, kOrigin); }
  // The name has to match exactly, case included, and the first match wins. "(none)" keeps a
  // header that is absent apart from one that is empty.
  static std::string header(const Response& r, std::string_view name) {
    for (const auto& [n, v] : r.headers) {
      if (n == name) return v;
    }
    return "(none)";
  }
};

TEST_F(AssetService, PathsResolveToFilesOrThePage) {
  // A request matching no file still gets the page with status 200, so a route such as /rules
  // works when loaded directly. Removing one slash from "….css//" leaves "….css/", which is no
  // key. The %00 case expects the page as well: a lookup that stopped at the zero byte would find
  // the script instead.
  const struct {
    std::string_view request;
    std::string_view body;
    std::string_view type;
  } cases[] = {
      {"/", "<!doctype html><p>page</p>", "text/html"},
      {"", "<!doctype html><p>page</p>", "text/html"},
      {"/index.html", "<!doctype html><p>page</p>", "text/html"},
      {"/index", "<!doctype html><p>page</p>", "text/html"},                 // + ".html"
      {"/rules", "<!doctype html><p>page</p>", "text/html"},                 // no file: the page
      {"/rules.css", "<!doctype html><p>page</p>", "text/html"},             // type of the file served
      {"/assets/missing.js", "<!doctype html><p>page</p>", "text/html"},
      {"/guide", "<p>guide</p>", "text/html"},                               // + "/index.html"
      {"/guide/", "<p>guide</p>", "text/html"},
      {"/assets/index-ABCDEFGH.css/", "body{}", "text/css"},                // one trailing slash
      {"/assets/index-ABCDEFGH.css//", "<!doctype html><p>page</p>", "text/html"},  // only one
      {"/assets/index%2DABCDEFGH.js", "console.log(1)", "text/javascript"},  // percent-decoded
      {"/assets/../index.html", "<!doctype html><p>page</p>", "text/html"},   // exact keys, no walking
      {"/assets/index-ABCDEFGH.js%00.png", "<!doctype html><p>page</p>", "text/html"},
  };
  for (const auto& c : cases) {
    Response r = get(c.request);
    EXPECT_EQ(r.status, 200) << c.request;
    EXPECT_EQ(r.body, c.body) << c.request;
    EXPECT_EQ(r.content_type, c.type) << c.request;
    EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "tallimo://localhost") << c.request;
  }
}

TEST_F(AssetService, ContentTypes) {
  // A listed extension decides first, then the signature. What is left becomes octet-stream
  // without an extension and text/html with an unknown one. Upper.PNG shows that .png is not a
  // listed extension: without the right bytes it is not served as an image.
  const struct {
    std::string_view request;
    std::string_view type;
  } cases[] = {
      {"/assets/index-ABCDEFGH.js", "text/javascript"},
      {"/assets/index-ABCDEFGH.css", "text/css"},
      {"/assets/mark-white.png", "image/png"},           // by signature
      {"/assets/neulis.woff2", "application/font-woff"},  // by signature
      {"/notes.txt", "text/plain"},
      {"/blob", "application/octet-stream"},             // no extension, no signature
      {"/data.bin", "application/octet-stream"},
      {"/odd.xyz", "text/html"},                         // unknown extension
      {"/Upper.PNG", "text/html"},                       // extension lower-cased, bytes not a PNG
  };
  for (const auto& c : cases) EXPECT_EQ(get(c.request).content_type, c.type) << c.request;
  // With no bytes to look at, only the extension can decide, and its case does not matter.
  EXPECT_EQ(content_type("/x.MJS", ""), "text/javascript");
  EXPECT_EQ(content_type("/x.json", ""), "application/json");
  EXPECT_EQ(content_type("/x.svg", kPng), "image/svg+xml");  // a listed extension wins over the bytes
}

TEST_F(AssetService, OnlyPagesCarryThePolicyWithTheScriptHash) {
  const std::string expected =
      "default-src 'self'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
      "script-src 'self' " + std::string(kHash) + "; connect-src ipc: tallimo://localhost";
  // /rules names no file, but the response is the page, so it needs the policy too.
  for (std::string_view page : {"/", "/rules", "/guide/"}) EXPECT_EQ(header(get(page), "Content-Security-Policy"), expected);
  for (std::string_view other : {"/assets/index-ABCDEFGH.js", "/assets/index-ABCDEFGH.css", "/assets/mark-white.png",
                                 "/assets/neulis.woff2", "/notes.txt"}) {
    EXPECT_EQ(header(get(other), "Content-Security-Policy"), "(none)") << other;
  }
}

TEST(PagePolicy, SelfAddedOnlyWhenMissingAndStyleHashesToo) {
  const std::vector<HashSource> both{{HashKind::Script, "'sha256-s'"}, {HashKind::Style, "'sha256-t'"}};
  // script-src already has 'self' and gains only the hash. style-src does not exist, so it is
  // added at the end with 'self' and its own hash.
  EXPECT_EQ(page_policy("default-src 'self'; script-src 'self' 'unsafe-eval'", both),
            "default-src 'self'; script-src 'self' 'unsafe-eval' 'sha256-s'; style-src 'self' 'sha256-t'");
  // Neither directive has 'self', so each gains it before the hash. The double space and the final
  // semicolon do not survive.
  EXPECT_EQ(page_policy("script-src https://x;  style-src 'unsafe-inline' ;", both),
            "script-src https://x 'self' 'sha256-s'; style-src 'unsafe-inline' 'self' 'sha256-t'");
  // With no hashes the policy comes back unchanged, and no script-src or style-src is added.
  EXPECT_EQ(page_policy("default-src 'self'", {}), "default-src 'self'");
}

TEST_F(AssetService, AMissingPageAndACorruptStreamAnswer500) {
  const std::vector<uint8_t> corrupt{0x1b, 0xff, 0xff, 0xff, 0x00, 0x12};
  // Only the page is corrupt here. The script in the same set is still served, so one bad stream
  // does not affect the other entry.
  const AssetFile broken[] = {{"/index.html", corrupt}, {"/app.js", streams_[1]}};
  AssetSet set{broken, {}, {}};
  Response r = serve(set, "/", kPolicy, kOrigin);
  EXPECT_EQ(r.status, 500);
  EXPECT_NE(r.body.find("/index.html"), std::string::npos);
  EXPECT_EQ(serve(set, "/app.js", kPolicy, kOrigin).body, "console.log(1)");

  // A valid stream followed by stray bytes is corrupt too.
  std::vector<uint8_t> trailing = streams_[1];
  // The decoder can reach the end of the valid stream and succeed, so the extra byte shows up only
  // if the input is checked for leftovers.
  trailing.push_back(0);
  const AssetFile with_tail[] = {{"/index.html", trailing}};
  // `get_asset` reports the corruption by throwing, whereas `serve` answered the corrupt page
  // above with a 500.
  EXPECT_THROW(get_asset(AssetSet{with_tail, {}, {}}, "/index.html"), CorruptAsset);

  const AssetFile no_page[] = {{"/app.js", streams_[1]}};
  Response missing = serve(AssetSet{no_page, {}, {}}, "/other", kPolicy, kOrigin);
  EXPECT_EQ(missing.status, 500);
  EXPECT_TRUE(missing.headers.empty());
}

TEST(PercentDecode, MalformedEscapesStay) {
  // Hex digits may be in either case. An escape that is cut short or has other characters is
  // copied as it stands, and decoding goes on after it: "%41%" gives "A%".
  EXPECT_EQ(percent_decode("a%20b%2fc"), "a b/c");
  EXPECT_EQ(percent_decode("100%"), "100%");
  EXPECT_EQ(percent_decode("%zz%4"), "%zz%4");
  EXPECT_EQ(percent_decode("%41%"), "A%");
}

// The quoted value that follows `prefix` in `text`.
std::string attribute_after(const std::string& text, std::string_view prefix) {
  // A missing prefix gives an empty string, which then fails the caller's length check. Without a
  // closing quote the count is huge, and substr stops at the end of the text.
  size_t at = text.find(prefix);
  if (at == std::string::npos) return {};
  at += prefix.size();
  return text.substr(at, text.find('"', at) - at);
}

// The set compiled into tallimo: the page names the files that are there,
// and the policy's hash is the digest of the module script actually served.
TEST(EmbeddedAssets, PageScriptAndHashAgree) {
  const AssetSet& set = embedded_assets();
  Response page = serve(set, "/", kPolicy, kOrigin);
  ASSERT_EQ(page.status, 200);
  // The search is for this exact markup, so a change in the order of the tag's attributes makes it
  // fail.
  const std::string script_path = attribute_after(page.body, R"(<script type="module" crossorigin src=")");
  ASSERT_EQ(script_path.size(), std::string("/assets/index-12345678.js").size()) << script_path;
  Response script = serve(set, script_path, kPolicy, kOrigin);
  EXPECT_EQ(script.content_type, "text/javascript");
  ASSERT_NE(script.body.find("tallimo"), std::string::npos);  // the bridge is in the bundle

  // sodium_init returns 0 the first time, 1 when it has already run and −1 on failure, so 0 or
  // more is success.
  ASSERT_GE(sodium_init(), 0);
  unsigned char digest[crypto_hash_sha256_BYTES];
  // The digest covers the decompressed body, as the page receives it, not the stored brotli
  // stream.
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(script.body.data()), script.body.size());
  char b64[64];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  const std::string source = "'sha256-" + std::string(b64) + "'";
  // The 32 bytes of the digest become 44 base64 characters with padding; 8 for "'sha256-" and 1
  // for the closing quote make 53.
  EXPECT_EQ(source.size(), 53u);
  std::string policy;
  for (const auto& [n, v] : page.headers) {
    if (n == "Content-Security-Policy") policy = v;
  }
  // With the semicolon in the search text, the hash must come right after 'self' and end the
  // directive. If the header is missing, `policy` is empty and this fails.
  EXPECT_NE(policy.find("script-src 'self' " + source + ";"), std::string::npos) << policy;

  const std::string style_path = attribute_after(page.body, R"(<link rel="stylesheet" crossorigin href=")");
  ASSERT_EQ(style_path.size(), std::string("/assets/index-12345678.css").size()) << style_path;
  EXPECT_EQ(serve(set, style_path, kPolicy, kOrigin).content_type, "text/css");
  // Decodes each embedded file, including those the page does not name, because a corrupt stream
  // shows only when it is read.
  for (const AssetFile& f : set.files) EXPECT_NO_THROW(get_asset(set, f.path)) << f.path;
}

}  // namespace
}  // namespace tallo::platform
