#include "import/readers/zip.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <string_view>
#include <vector>

#include "import/readers/common.hpp"

namespace tallo::import::detail {

namespace {
// libzip's own text, but a failure of the system underneath (a read on a
// network share…) as the user reads the others, in French.
std::string zip_text(zip_error_t* ze) {
  if (zip_error_system_type(ze) == ZIP_ET_SYS && zip_error_code_system(ze) != 0)
    return describe_errno(zip_error_code_system(ze));
  return zip_error_strerror(ze);
}

std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}
}  // namespace

ZipPackage::ZipPackage(const InputFile& file) {
  int err = 0;
  // libzip keeps its own descriptor, and reads through it from the start.
  int fd = ::fcntl(file.fd(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) fail("impossible d'ouvrir le classeur (" + describe_errno(errno) + ")");
  archive_ = zip_fdopen(fd, ZIP_RDONLY, &err);
  if (!archive_) {
    ::close(fd);
    zip_error_t ze;
    zip_error_init_with_code(&ze, err);
    std::string what = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    // An OLE container under a zip extension: an xls file, or an xlsx that
    // Excel encrypted with a password.
    char magic[8] = {};
    if (::pread(file.fd(), magic, sizeof magic, 0) == ssize_t(sizeof magic) &&
        std::string_view(magic, 8) == std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8))
      fail("ce fichier n'est pas une archive zip mais un conteneur OLE : classeur protégé par un mot de passe, "
           "ou classeur .xls renommé");
    fail("impossible d'ouvrir le classeur (" + what + ")");
  }
  zip_int64_t n = zip_get_num_entries(archive_, 0);
  if (n < 0 || uint64_t(n) > kMaxEntries) {
    zip_discard(archive_);
    archive_ = nullptr;
    fail("archive zip anormale : trop d'éléments (" + std::to_string(n) + ")");
  }
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* name = zip_get_name(archive_, zip_uint64_t(i), ZIP_FL_ENC_RAW);
    if (!name) continue;
    std::string stored = name;
    index_.emplace(lower_ascii(stored), uint64_t(i));
    names_.emplace(uint64_t(i), std::move(stored));
  }
}

ZipPackage::~ZipPackage() {
  if (archive_) zip_discard(archive_);
}

std::optional<std::string> ZipPackage::find(const std::string& name) const {
  std::string key = name;
  if (!key.empty() && key[0] == '/') key.erase(0, 1);
  auto it = index_.find(lower_ascii(key));
  if (it == index_.end()) return std::nullopt;
  return names_.at(it->second);
}

ZipStream ZipPackage::open(const std::string& name) {
  std::string key = name;
  if (!key.empty() && key[0] == '/') key.erase(0, 1);
  auto it = index_.find(lower_ascii(key));
  if (it == index_.end()) fail("partie « " + name + " » absente du classeur");
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive_, it->second, 0, &st) == 0 && (st.valid & ZIP_STAT_ENCRYPTION_METHOD) &&
      st.encryption_method != ZIP_EM_NONE)
    fail("classeur chiffré : la partie « " + name + " » est protégée par un mot de passe");
  zip_file* f = zip_fopen_index(archive_, it->second, 0);
  if (!f) fail("partie « " + name + " » illisible (" + zip_text(zip_get_error(archive_)) + ")");
  return ZipStream(*this, f, names_.at(it->second));
}

ZipStream::ZipStream(ZipPackage& pkg, zip_file* file, std::string name)
    : pkg_(pkg), file_(file), name_(std::move(name)) {}

ZipStream::~ZipStream() {
  if (file_) zip_fclose(file_);
}

std::size_t ZipStream::read(void* buf, std::size_t n) {
  zip_int64_t got = zip_fread(file_, buf, n);
  if (got < 0) fail("partie « " + name_ + " » endommagée (" + zip_text(zip_file_get_error(file_)) + ")");
  inflated_ += uint64_t(got);
  pkg_.total_inflated_ += uint64_t(got);
  if (inflated_ > ZipPackage::kMaxPartBytes)
    fail("archive zip anormale : la partie « " + name_ + " » se décompresse en plus de " +
         describe_size(ZipPackage::kMaxPartBytes));
  if (pkg_.total_inflated_ > ZipPackage::kMaxTotalBytes)
    fail("archive zip anormale : ses parties se décompressent en plus de " + describe_size(ZipPackage::kMaxTotalBytes));
  return std::size_t(got);
}

bool ZipStream::read_exact(void* buf, std::size_t n) {
  auto* p = static_cast<unsigned char*>(buf);
  std::size_t done = 0;
  while (done < n) {
    std::size_t got = read(p + done, n - done);
    if (got == 0) {
      if (done == 0) return false;
      fail("partie « " + name_ + " » tronquée");
    }
    done += got;
  }
  return true;
}

std::string part_folder(const std::string& part) {
  std::size_t slash = part.rfind('/');
  return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

std::string resolve_target(const std::string& source_part, const std::string& target) {
  std::string joined = (!target.empty() && target[0] == '/') ? target.substr(1) : part_folder(source_part) + target;
  std::vector<std::string> segs;
  std::size_t start = 0;
  while (start <= joined.size()) {
    std::size_t end = joined.find('/', start);
    if (end == std::string::npos) end = joined.size();
    std::string seg = joined.substr(start, end - start);
    if (seg == "..") {
      if (!segs.empty()) segs.pop_back();
    } else if (!seg.empty() && seg != ".") {
      segs.push_back(std::move(seg));
    }
    start = end + 1;
  }
  std::string out;
  for (std::size_t i = 0; i < segs.size(); ++i) {
    if (i) out.push_back('/');
    out += segs[i];
  }
  return out;
}

}  // namespace tallo::import::detail
