#include "import/readers/xml.hpp"

#include <expat.h>

#include <exception>
#include <cstring>
#include <string>
#include <vector>

#include "import/readers/common.hpp"

namespace tallo::import::detail {

namespace {

struct Ctx {
  XML_Parser parser;
  XmlHandler* handler;
  const std::string& part;
  std::exception_ptr error;
  bool doctype = false;
  std::size_t depth = 0;
  XML_Index last_event = 0;  // where the latest event began
};

void stop(Ctx* ctx) { XML_StopParser(ctx->parser, XML_FALSE); }

}  // namespace

void too_deep(const std::string& part) {
  fail("« " + part + " » imbrique ses éléments sur plus de " + std::to_string(kMaxXmlDepth) + " niveaux");
}

void token_too_long(const std::string& part) {
  fail("« " + part + " » contient une balise ou un commentaire de plus de " + describe_size(kMaxXmlToken));
}

namespace {

void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** attrs) {
  auto* ctx = static_cast<Ctx*>(data);
  ctx->last_event = XML_GetCurrentByteIndex(ctx->parser);
  try {
    if (++ctx->depth > kMaxXmlDepth) too_deep(ctx->part);
    ctx->handler->start(local_name(name), attrs);
    if (ctx->handler->done) stop(ctx);
  } catch (...) {
    ctx->error = std::current_exception();
    stop(ctx);
  }
}

void XMLCALL on_end(void* data, const XML_Char* name) {
  auto* ctx = static_cast<Ctx*>(data);
  ctx->last_event = XML_GetCurrentByteIndex(ctx->parser);
  --ctx->depth;
  try {
    ctx->handler->end(local_name(name));
    if (ctx->handler->done) stop(ctx);
  } catch (...) {
    ctx->error = std::current_exception();
    stop(ctx);
  }
}

void XMLCALL on_text(void* data, const XML_Char* s, int len) {
  auto* ctx = static_cast<Ctx*>(data);
  ctx->last_event = XML_GetCurrentByteIndex(ctx->parser);
  try {
    ctx->handler->text(std::string_view(s, std::size_t(len)));
  } catch (...) {
    ctx->error = std::current_exception();
    stop(ctx);
  }
}

void XMLCALL on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  auto* ctx = static_cast<Ctx*>(data);
  ctx->doctype = true;
  stop(ctx);
}

struct ParserGuard {
  XML_Parser p;
  ~ParserGuard() { XML_ParserFree(p); }
};

}  // namespace

void parse_xml(ZipStream& in, XmlHandler& handler, bool namespaces) {
  XML_Parser parser = namespaces ? XML_ParserCreateNS(nullptr, '\x01') : XML_ParserCreate(nullptr);
  if (!parser) fail("mémoire insuffisante pour lire « " + in.name() + " »");
  ParserGuard guard{parser};
  Ctx ctx{parser, &handler, in.name(), nullptr};
  XML_SetUserData(parser, &ctx);
  XML_SetElementHandler(parser, on_start, on_end);
  XML_SetCharacterDataHandler(parser, on_text);
  XML_SetStartDoctypeDeclHandler(parser, on_doctype);

  constexpr int kChunk = 1 << 17;
  uint64_t fed = 0;
  for (;;) {
    void* buf = XML_GetBuffer(parser, kChunk);
    if (!buf) fail("mémoire insuffisante pour lire « " + in.name() + " »");
    std::size_t got = in.read(buf, kChunk);
    fed += got;
    bool last = got == 0;
    XML_Status st = XML_ParseBuffer(parser, int(got), last);
    if (ctx.error) std::rethrow_exception(ctx.error);
    if (ctx.doctype) fail("« " + in.name() + " » contient une déclaration DOCTYPE, refusée");
    if (handler.done) return;
    if (st == XML_STATUS_ERROR) {
      fail("XML invalide dans « " + in.name() + " », ligne " +
           std::to_string(XML_GetCurrentLineNumber(parser)) + " : " + XML_ErrorString(XML_GetErrorCode(parser)));
    }
    // Expat keeps an unfinished tag whole in its buffer, however long.
    if (fed - uint64_t(ctx.last_event) > kMaxXmlToken) token_too_long(in.name());
    if (last) return;
  }
}

}  // namespace tallo::import::detail

namespace tallo::import::detail {

namespace {

class QuickScanner {
 public:
  QuickScanner(ZipStream& in, XmlHandler& h) : in_(in), h_(h) {}

  bool run() {
    if (!fill()) return false;
    if (buf_.size() >= 2 && ((uint8_t(buf_[0]) == 0xFF && uint8_t(buf_[1]) == 0xFE) ||
                             (uint8_t(buf_[0]) == 0xFE && uint8_t(buf_[1]) == 0xFF) || buf_[0] == '\0' ||
                             buf_[1] == '\0'))
      return false;  // UTF-16: expat's job
    if (buf_.compare(0, 3, "\xEF\xBB\xBF") == 0) pos_ = 3;
    for (;;) {
      if (h_.done) return true;
      if (pos_ >= buf_.size() && !fill()) break;
      if (buf_[pos_] != '<') {
        if (!text()) return false;
        continue;
      }
      if (!markup()) return false;
    }
    return stack_.empty() && seen_root_;
  }

 private:
  static constexpr std::size_t kChunk = 1 << 17;

  // Appends the next chunk, dropping what is consumed. False at the end.
  bool fill() {
    if (pos_ > 0) {
      buf_.erase(0, pos_);
      pos_ = 0;
    }
    std::size_t old = buf_.size();
    if (old > kMaxXmlToken) token_too_long(in_.name());
    buf_.resize(old + kChunk);
    std::size_t got = in_.read(buf_.data() + old, kChunk);
    buf_.resize(old + got);
    return got > 0;
  }

  // Finds `c` at or after buf_[pos_ + from], reading more as needed; npos at EOF.
  std::size_t find(char c, std::size_t from) {
    for (;;) {
      std::size_t at = buf_.find(c, pos_ + from);
      if (at != std::string::npos) return at;
      from = buf_.size() - pos_;
      if (!fill()) return std::string::npos;
    }
  }
  std::size_t find(const char* s, std::size_t from) {
    std::size_t n = std::strlen(s);
    for (;;) {
      std::size_t at = buf_.find(s, pos_ + from);
      if (at != std::string::npos) return at;
      std::size_t have = buf_.size() - pos_;
      from = have >= n ? have - n + 1 : 0;
      if (!fill()) return std::string::npos;
    }
  }

  // Decodes character data [b, e) into out; false on a reference it does not know.
  static bool decode(const char* b, const char* e, std::string& out, bool attribute) {
    for (const char* p = b; p < e; ++p) {
      char c = *p;
      if (c == '&') {
        const char* semi = static_cast<const char*>(std::memchr(p, ';', std::size_t(e - p)));
        if (!semi) return false;
        std::string_view ent(p + 1, std::size_t(semi - p - 1));
        if (ent == "amp") out.push_back('&');
        else if (ent == "lt") out.push_back('<');
        else if (ent == "gt") out.push_back('>');
        else if (ent == "quot") out.push_back('"');
        else if (ent == "apos") out.push_back('\'');
        else if (ent.size() >= 2 && ent[0] == '#') {
          uint32_t v = 0;
          bool hex = ent[1] == 'x';
          std::string_view digits = ent.substr(hex ? 2 : 1);
          if (digits.empty() || digits.size() > 8) return false;
          for (char d : digits) {
            int k;
            if (d >= '0' && d <= '9') k = d - '0';
            else if (hex && d >= 'a' && d <= 'f') k = d - 'a' + 10;
            else if (hex && d >= 'A' && d <= 'F') k = d - 'A' + 10;
            else return false;
            v = v * (hex ? 16 : 10) + uint32_t(k);
          }
          if (v == 0 || v > 0x10FFFF || (v >= 0xD800 && v < 0xE000)) return false;
          utf8::append(out, v);
        } else {
          return false;
        }
        p = semi;
      } else if (c == '<') {
        return false;
      } else if (c == '\r') {
        // Line ends are normalised: CR LF and CR alone read as LF.
        if (p + 1 < e && p[1] == '\n') ++p;
        out.push_back(attribute ? ' ' : '\n');
      } else if (attribute && (c == '\n' || c == '\t')) {
        out.push_back(' ');
      } else {
        out.push_back(c);
      }
    }
    return true;
  }

  bool text() {
    std::size_t lt = buf_.find('<', pos_);
    std::size_t end = lt == std::string::npos ? buf_.size() : lt;
    const char* b = buf_.data() + pos_;
    const char* e = buf_.data() + end;
    // An entity may straddle the chunk's end: keep its start for the next round.
    if (lt == std::string::npos) {
      const char* amp = static_cast<const char*>(std::memchr(b, '&', std::size_t(e - b)));
      while (amp) {
        const char* semi = static_cast<const char*>(std::memchr(amp, ';', std::size_t(e - amp)));
        if (!semi) {
          e = amp;
          break;
        }
        amp = static_cast<const char*>(std::memchr(semi, '&', std::size_t(e - semi)));
      }
      if (e == b) return fill();  // only a partial entity: read on (EOF -> malformed)
      if (!buf_.empty() && e == buf_.data() + buf_.size() && (uint8_t(e[-1]) & 0x80)) {
        // do not split inside a UTF-8 sequence
        while (e > b && (uint8_t(e[-1]) & 0xC0) == 0x80) --e;
        if (e > b && (uint8_t(e[-1]) & 0xC0) == 0xC0) --e;
        if (e == b) return fill();
      }
    }
    // Bytes that are not UTF-8 make the file malformed: expat says so.
    if (!utf8::is_valid(std::string_view(b, std::size_t(e - b)))) return false;
    if (stack_.empty()) {
      for (const char* p = b; p < e; ++p)
        if (*p != ' ' && *p != '\n' && *p != '\r' && *p != '\t') return false;
    } else if (std::memchr(b, '&', std::size_t(e - b)) || std::memchr(b, '\r', std::size_t(e - b))) {
      scratch_.clear();
      if (!decode(b, e, scratch_, false)) return false;
      h_.text(scratch_);
    } else {
      h_.text(std::string_view(b, std::size_t(e - b)));
    }
    pos_ = std::size_t(e - buf_.data());
    return true;
  }

  static bool name_char(char c) {
    return c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '/' && c != '>' && c != '=' && c != '<' &&
           c != '"' && c != '\'' && c != '&';
  }
  static bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

  // One piece of markup at pos_: a declaration or processing instruction, a
  // comment, an end tag or a start tag. False when it is malformed, or one
  // this fast path leaves to expat.
  bool markup() {
    // Make sure the whole tag is in the buffer.
    if (buf_.size() - pos_ < 4 && !fill() && buf_.size() - pos_ < 2) return false;
    char next = buf_[pos_ + 1];
    if (next == '?') return declaration();
    if (next == '!') return comment();
    std::size_t gt = tag_end();
    if (gt == std::string::npos) return false;
    const char* p = buf_.data() + pos_ + 1;
    const char* e = buf_.data() + gt;
    if (*p == '/') return end_tag(p + 1, e, gt);
    return start_tag(p, e, gt);
  }

  // The XML declaration, or a processing instruction: skipped, once the
  // declaration names no encoding but UTF-8.
  bool declaration() {
    std::size_t end = find("?>", 2);
    if (end == std::string::npos) return false;
    std::string_view pi(buf_.data() + pos_, end - pos_);
    if (pi.substr(0, 5) == "<?xml" && pi.size() > 5 && space(pi[5])) {
      std::size_t enc = pi.find("encoding");
      if (enc != std::string_view::npos) {
        std::size_t q = pi.find_first_of("\"'", enc);
        if (q == std::string_view::npos) return false;
        std::size_t q2 = pi.find(pi[q], q + 1);
        if (q2 == std::string_view::npos) return false;
        std::string name(pi.substr(q + 1, q2 - q - 1));
        for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
        if (name != "utf-8" && name != "utf8") return false;
      }
    }
    pos_ = end + 2;
    return true;
  }

  // A comment, skipped. CDATA and DOCTYPE are expat's job.
  bool comment() {
    if (buf_.compare(pos_, 4, "<!--") != 0) return false;
    std::size_t end = find("-->", 4);
    if (end == std::string::npos) return false;
    pos_ = end + 3;
    return true;
  }

  // Where the tag at pos_ ends: its '>', past any inside a quoted attribute
  // value; npos when the input ends first. The quotes are followed in one
  // pass over the tag: a value full of '>' (a hostile file may hold megabytes
  // of them) is read once, not again from the tag's start at each '>'.
  std::size_t tag_end() {
    char quote = 0;         // the quote open at `from`, if any
    std::size_t from = 1;   // where the scan goes on, from pos_
    for (;;) {
      std::size_t gt = find('>', from);
      if (gt == std::string::npos) return gt;
      for (std::size_t i = pos_ + from; i < gt; ++i) {
        char c = buf_[i];
        if (quote != 0) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        }
      }
      if (quote == 0) return gt;
      from = gt - pos_ + 1;
    }
  }

  // An end tag, its name from p to e: it closes the element open last.
  bool end_tag(const char* p, const char* e, std::size_t gt) {
    const char* nb = p;
    while (p < e && name_char(*p)) ++p;
    std::string_view name(nb, std::size_t(p - nb));
    while (p < e && space(*p)) ++p;
    if (p != e || stack_.empty() || stack_.back() != name) return false;
    std::string closing = std::move(stack_.back());
    stack_.pop_back();
    pos_ = gt + 1;
    h_.end(local_name(closing.c_str()));
    return true;
  }

  // A start tag, or an empty element, from its name at p to e.
  bool start_tag(const char* p, const char* e, std::size_t gt) {
    bool empty = e > p && e[-1] == '/';
    if (empty) --e;
    const char* nb = p;
    while (p < e && name_char(*p)) ++p;
    if (p == nb) return false;
    if (stack_.empty() && seen_root_) return false;  // a second root
    std::string name(nb, std::size_t(p - nb));
    if (!attributes(p, e)) return false;
    pos_ = gt + 1;
    seen_root_ = true;
    h_.start(local_name(name.c_str()), attrs_.data());
    if (empty) {
      h_.end(local_name(name.c_str()));
    } else {
      if (stack_.size() == kMaxXmlDepth) too_deep(in_.name());
      stack_.push_back(std::move(name));
    }
    return true;
  }

  // The attributes from p to e, decoded into one arena (name\0value\0...)
  // and listed in attrs_ as expat lists them, null-terminated.
  bool attributes(const char* p, const char* e) {
    arena_.clear();
    offsets_.clear();
    while (p < e) {
      if (!space(*p)) return false;
      while (p < e && space(*p)) ++p;
      if (p == e) break;
      const char* ab = p;
      while (p < e && name_char(*p)) ++p;
      if (p == ab) return false;
      std::size_t name_off = arena_.size();
      arena_.append(ab, p);
      arena_.push_back('\0');
      while (p < e && space(*p)) ++p;
      if (p == e || *p != '=') return false;
      ++p;
      while (p < e && space(*p)) ++p;
      if (p == e || (*p != '"' && *p != '\'')) return false;
      char q = *p++;
      const char* vb = p;
      const char* ve = static_cast<const char*>(std::memchr(p, q, std::size_t(e - p)));
      if (!ve) return false;
      std::size_t value_off = arena_.size();
      if (!utf8::is_valid(std::string_view(vb, std::size_t(ve - vb))) || !decode(vb, ve, arena_, true)) return false;
      arena_.push_back('\0');
      offsets_.push_back(name_off);
      offsets_.push_back(value_off);
      p = ve + 1;
    }
    attrs_.clear();
    for (std::size_t off : offsets_) attrs_.push_back(arena_.data() + off);
    attrs_.push_back(nullptr);
    return true;
  }

  ZipStream& in_;
  XmlHandler& h_;
  std::string buf_;
  std::size_t pos_ = 0;
  std::vector<std::string> stack_;
  bool seen_root_ = false;
  std::string scratch_, arena_;
  std::vector<std::size_t> offsets_;
  std::vector<const char*> attrs_;
};

}  // namespace

bool parse_xml_quick(ZipStream& in, XmlHandler& handler) { return QuickScanner(in, handler).run(); }

}  // namespace tallo::import::detail
