#include "import/readers/xml.hpp"

#include <expat.h>

#include <exception>
#include <string>

#include "import/readers/common.hpp"

namespace tallo::import::detail {

namespace {

struct Ctx {
  XML_Parser parser;
  XmlHandler* handler;
  std::exception_ptr error;
  bool doctype = false;
};

void stop(Ctx* ctx) { XML_StopParser(ctx->parser, XML_FALSE); }

void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** attrs) {
  auto* ctx = static_cast<Ctx*>(data);
  try {
    ctx->handler->start(local_name(name), attrs);
    if (ctx->handler->done) stop(ctx);
  } catch (...) {
    ctx->error = std::current_exception();
    stop(ctx);
  }
}

void XMLCALL on_end(void* data, const XML_Char* name) {
  auto* ctx = static_cast<Ctx*>(data);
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

void parse_xml(ZipStream& in, XmlHandler& handler) {
  XML_Parser parser = XML_ParserCreateNS(nullptr, '\x01');
  if (!parser) fail("mémoire insuffisante pour lire « " + in.name() + " »");
  ParserGuard guard{parser};
  Ctx ctx{parser, &handler, nullptr};
  XML_SetUserData(parser, &ctx);
  XML_SetElementHandler(parser, on_start, on_end);
  XML_SetCharacterDataHandler(parser, on_text);
  XML_SetStartDoctypeDeclHandler(parser, on_doctype);

  constexpr int kChunk = 1 << 17;
  for (;;) {
    void* buf = XML_GetBuffer(parser, kChunk);
    if (!buf) fail("mémoire insuffisante pour lire « " + in.name() + " »");
    std::size_t got = in.read(buf, kChunk);
    bool last = got == 0;
    XML_Status st = XML_ParseBuffer(parser, int(got), last);
    if (ctx.error) std::rethrow_exception(ctx.error);
    if (ctx.doctype) fail("« " + in.name() + " » contient une déclaration DOCTYPE, refusée");
    if (handler.done) return;
    if (st == XML_STATUS_ERROR) {
      fail("XML invalide dans « " + in.name() + " », ligne " +
           std::to_string(XML_GetCurrentLineNumber(parser)) + " : " + XML_ErrorString(XML_GetErrorCode(parser)));
    }
    if (last) return;
  }
}

}  // namespace tallo::import::detail
