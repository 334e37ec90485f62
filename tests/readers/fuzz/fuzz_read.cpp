// libFuzzer target for one input format: the bytes are read as a file of
// that format, from a file that lives in memory only, so that no run leaves
// anything on disk. Any CoreError is a fine answer; a crash, a sanitizer
// report, a leak, a timeout or running past the memory limit is a fault.
// Built by CMake with -DTALLO_FUZZ=ON (clang) as fuzz_<format>, with
// TALLO_FUZZ_EXT naming the format.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "import/readers/common.hpp"
#include "tallo/import/read.hpp"
#include "tallo/input_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = ::memfd_create("tallo-fuzz", MFD_CLOEXEC);
  if (fd < 0) return 0;
  for (size_t done = 0; done < size;) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) {
      ::close(fd);
      return 0;
    }
    done += static_cast<size_t>(n);
  }
  try {
    const tallo::InputFile file(fd, tallo::import::kMaxInputBytes, tallo::CoreError::Kind::Io);
    tallo::import::Rows rows = tallo::import::detail::read_open_file(file, TALLO_FUZZ_EXT);
    (void)rows;
  } catch (const tallo::CoreError&) {
  }
  return 0;
}
