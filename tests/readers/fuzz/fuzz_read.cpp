// libFuzzer target for one input format: the bytes are written to a file
// with the format's extension and read. Any CoreError is a fine answer;
// a crash, a sanitizer report, a leak or a timeout is a fault.
// Built by scripts/fuzz with -DTALLO_FUZZ_EXT="\"xlsx\"" (xlsb, xls, ods, csv).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "tallo/import/read.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/tallo-fuzz-" + std::to_string(getpid()) + "." TALLO_FUZZ_EXT;
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  try {
    tallo::import::Rows rows = tallo::import::read_rows(path);
    (void)rows;
  } catch (const tallo::CoreError&) {
  }
  return 0;
}
