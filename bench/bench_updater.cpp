// BM_VerifyUpdate: checking the minisign signature (BLAKE2b-512 pre-hashed,
// the form minisign makes by default) of a 50 MB download held in a file, as
// an install does after the download. `minisign -V` checks the same file
// with the same key in the same run; `vs_minisign` is our throughput over
// its (target: at least 0.8). TALLO_BENCH_NO_PEERS=1 skips it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "platform/minisign.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

std::string base64_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string out(sodium_base64_encoded_len(s.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(s.data()), s.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

void BM_VerifyUpdate(benchmark::State& state) {
  const size_t size = 50'000'000;
  fs::path dir = fs::temp_directory_path() / ("tallo-bench-update-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path file = dir / "tallimo";
  {
    std::mt19937_64 rng(7);
    std::string bytes(size, '\0');
    for (size_t i = 0; i + 8 <= size; i += 8) {
      uint64_t v = rng();
      std::copy_n(reinterpret_cast<const char*>(&v), 8, bytes.data() + i);
    }
    std::ofstream(file, std::ios::binary) << bytes;
  }
  const std::string quiet = " >/dev/null 2>&1";
  if (std::system(("minisign -G -W -p " + (dir / "k.pub").string() + " -s " + (dir / "k.key").string() + quiet).c_str()) != 0 ||
      std::system(("minisign -S -s " + (dir / "k.key").string() + " -m " + file.string() + quiet).c_str()) != 0) {
    state.SkipWithError("minisign could not make the key pair or the signature");
    fs::remove_all(dir);
    return;
  }
  auto key = tallo::platform::parse_minisign_key(base64_file(dir / "k.pub"));
  auto sig = tallo::platform::parse_minisign_signature(base64_file(dir / "tallimo.minisig"));
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);

  for (auto _ : state) tallo::platform::verify_minisign_fd(key, sig, fd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));

  if (!std::getenv("TALLO_BENCH_NO_PEERS")) {
    // Best of five each, interleaved so that both see the same machine load.
    const std::string cmd = "minisign -V -q -p " + (dir / "k.pub").string() + " -m " + file.string() + quiet;
    double mine = 1e9, theirs = 1e9;
    bool ok = true;
    for (int i = 0; i < 5 && ok; ++i) {
      auto t0 = steady_clock::now();
      tallo::platform::verify_minisign_fd(key, sig, fd);
      auto t1 = steady_clock::now();
      ok = std::system(cmd.c_str()) == 0;
      auto t2 = steady_clock::now();
      mine = std::min(mine, duration<double>(t1 - t0).count());
      theirs = std::min(theirs, duration<double>(t2 - t1).count());
    }
    if (ok) {
      state.counters["minisign_ms"] = theirs * 1e3;
      state.counters["vs_minisign"] = theirs / mine;
    }
  }
  ::close(fd);
  fs::remove_all(dir);
}
BENCHMARK(BM_VerifyUpdate)->Unit(benchmark::kMillisecond);

}  // namespace
