// tallo-cmd --data-dir DIR [--id-clock MS]
//
// Drives the back end from outside, for integration tests and benchmarks:
// reads one JSON object per line, {"cmd": NAME, "args": {...}}, runs it
// through the command handler against the data folder DIR, and writes one
// line per call, {"ok": ANSWER} or {"err": TEXT}. --id-clock fixes the clock
// of new ids at MS milliseconds since 1970, so that two runs play two
// workstations making their ids within the same milliseconds.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>

#include "tallo/app/dispatch.hpp"
#include "tallo/app/ids.hpp"
#include "tallo/app/state.hpp"
#include "tallo/error.hpp"

namespace {

int64_t fixed_id_clock_ms = 0;

std::string error_line(std::string_view text) {
  std::string out = "{\"err\":";
  tallo::json::write_string(out, text);
  out += '}';
  return out;
}

std::string run_line(const std::string& line, tallo::app::StateStore& store) {
  tallo::json::Node request;
  try {
    request = tallo::json::parse(line);
  } catch (const tallo::json::Error& e) {
    return error_line(std::string("invalid request: ") + e.what());
  }
  if (!request.is_object()) return error_line("invalid request: expected an object");
  const tallo::json::Node* cmd = nullptr;
  const tallo::json::Node* args = nullptr;
  try {
    cmd = tallo::json::find_member(request, "cmd");
    args = tallo::json::find_member(request, "args");
  } catch (const tallo::json::Error& e) {
    return error_line(std::string("invalid request: ") + e.what());
  }
  if (cmd == nullptr || !cmd->is_string()) return error_line("invalid request: \"cmd\" must be a string");

  std::string result;
  tallo::app::Call call;
  call.name = cmd->text;
  if (args != nullptr) {
    call.args = *args;
  } else {
    call.args.kind = tallo::json::Node::Kind::Object;
  }
  call.reply = tallo::app::Reply([&](std::string json) { result = "{\"ok\":" + json + "}"; },
                                 [&](std::string json) { result = "{\"err\":" + json + "}"; });
  if (!tallo::app::invoke_dispatcher(call, store)) return error_line(tallo::app::command_not_found_text(call.name));
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  constexpr const char* kUsage = "usage: tallo-cmd --data-dir DIR [--id-clock MS]\n";
  std::string data_dir;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--data-dir" && i + 1 < argc) {
      data_dir = argv[++i];
    } else if (arg == "--id-clock" && i + 1 < argc) {
      const std::string ms = argv[++i];
      const auto [end, ec] = std::from_chars(ms.data(), ms.data() + ms.size(), fixed_id_clock_ms);
      if (ec != std::errc() || end != ms.data() + ms.size() || fixed_id_clock_ms <= 0) {
        std::cerr << kUsage;
        return 2;
      }
      tallo::app::set_id_clock([] { return fixed_id_clock_ms; });
    } else {
      std::cerr << kUsage;
      return 2;
    }
  }
  if (data_dir.empty()) {
    std::cerr << kUsage;
    return 2;
  }

  tallo::app::StateStore store;
  try {
    store.manage(tallo::app::open_app_state(data_dir));
  } catch (const tallo::CoreError& e) {
    std::cerr << e.display() << '\n';
    return 101;
  }
  tallo::app::sync_shared_if_set(*store.try_get());

  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    std::cout << run_line(line, store) << '\n' << std::flush;
  }
  return 0;
}
