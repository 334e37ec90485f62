// replace_file where a temporary file cannot be made or renamed beside the
// target: the content goes in place, as a plain write would put it; and a
// temporary whose name another user takes over while it is being filled.
// (The ordinary replacement is covered through the workbook and rules
// exports.)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/temp_dir.hpp"
#include "tallo/replace_file.hpp"
#include "support/file_bytes.hpp"

namespace fs = std::filesystem;
using tallo::files::ReplaceError;
using tallo::files::replace_file;

namespace {

constexpr uid_t kNobody = 65534;

using tallo::test::read_file;
using tallo::test::write_file;

size_t entries(const fs::path& dir) { return static_cast<size_t>(std::distance(fs::directory_iterator(dir), {})); }

class ReplaceFile : public ::testing::Test {
 protected:
  // Others may enter: the unprivileged child below.
  void SetUp() override { fs::permissions(dir_, fs::perms::all); }

  // Runs `body` in a child process as an unprivileged user (when the tests
  // run as the superuser, whom no permission stops); its exit status.
  static int as_unprivileged(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(100);
      int code = 101;
      try {
        code = body();
      } catch (const ReplaceError&) {
        code = 102;
      } catch (...) {
        code = 103;
      }
      ::_exit(code);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  const tallo::test::TempDir tmp_{"tallo-replace"};
  const fs::path dir_ = tmp_.path();
};

TEST_F(ReplaceFile, FolderTheUserMayNotWriteHoldingAFileItMay) {
  const fs::path folder = dir_ / "lecture-seule";
  fs::create_directory(folder);
  const fs::path target = folder / "export.json";
  write_file(target, "ancien contenu, plus long que le nouveau");
  struct stat before {};
  ASSERT_EQ(::stat(target.c_str(), &before), 0);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chown(target.c_str(), kNobody, kNobody), 0);
  }
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                              fs::perms::others_exec);

  EXPECT_EQ(as_unprivileged([&] {
              // No file can be made beside it: the check that this test means something.
              if (::open((folder / "x").c_str(), O_WRONLY | O_CREAT, 0666) >= 0) return 1;
              replace_file(target.string(), std::string_view("nouveau"));
              return 0;
            }),
            0);
  EXPECT_EQ(read_file(target), "nouveau");
  struct stat after {};
  ASSERT_EQ(::stat(target.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);  // the same file, written in place
  EXPECT_EQ(entries(folder), 1u);

  // A failure while the content is made leaves the file as it was.
  EXPECT_EQ(as_unprivileged([&] {
              replace_file(target.string(), [](const std::string&) { throw std::runtime_error("échec"); });
              return 0;
            }),
            103);
  EXPECT_EQ(read_file(target), "nouveau");

  // With no file there either, nothing can be written: the folder is the fault.
  EXPECT_EQ(as_unprivileged([&] {
              try {
                replace_file((folder / "absent.json").string(), std::string_view("x"));
              } catch (const ReplaceError& e) {
                return e.step == ReplaceError::Step::Folder && e.err == EACCES ? 0 : 2;
              }
              return 1;
            }),
            0);
}

TEST_F(ReplaceFile, FileInAStickyFolderOwnedBySomeoneElseIsWrittenInPlace) {
  if (::geteuid() != 0) GTEST_SKIP() << "il faut être superutilisateur pour donner le fichier à un autre compte";
  // Like /tmp: anyone may create files, nobody may rename over another's.
  const fs::path folder = dir_ / "collant";
  fs::create_directory(folder);
  fs::permissions(folder, fs::perms::all | fs::perms::sticky_bit);
  const fs::path target = folder / "partage.json";
  write_file(target, "ancien");
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);

  EXPECT_EQ(as_unprivileged([&] {
              replace_file(target.string(), std::string_view("nouveau"));
              return 0;
            }),
            0);
  EXPECT_EQ(read_file(target), "nouveau");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(entries(folder), 1u);  // the temporary file that could not be renamed is gone
}

// In a folder others may write to, someone puts a link to one of the user's
// files in the temporary's place while it is being filled: the file it leads
// to is not written.
TEST_F(ReplaceFile, ALinkPutInPlaceOfTheTemporaryIsNotWrittenThrough) {
  const fs::path victim = tmp_.path() / "precieux.db";
  write_file(victim, "contenu de l'utilisateur");
  const fs::path target = dir_ / "export.json";
  for (bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "over an existing file" : "a new file");
    if (existing) write_file(target, "ancien");
    replace_file(target.string(), [&](const std::string& file) {
      for (const auto& e : fs::directory_iterator(dir_)) {
        const std::string name = e.path().filename().string();
        if (!name.starts_with(".export.json.")) continue;
        fs::remove(e.path());
        fs::create_symlink(victim, e.path());
      }
      write_file(file, "nouveau");
    });
    EXPECT_EQ(read_file(victim), "contenu de l'utilisateur");
    fs::remove(target);
  }
}

TEST_F(ReplaceFile, FifoWithAReaderReceivesTheContent) {
  const fs::path fifo = dir_ / "tube";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  // The reader is there before the write: opened without waiting for a
  // writer, it reads until the end once something has come.
  const int in = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(in, 0);
  ASSERT_EQ(::fcntl(in, F_SETFL, 0), 0);
  std::string received;
  std::thread reader([&] {
    char buf[4096];
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      const ssize_t n = ::read(in, buf, sizeof buf);
      if (n > 0) {
        received.append(buf, static_cast<size_t>(n));
      } else if (!received.empty() || std::chrono::steady_clock::now() > give_up) {
        break;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));  // no writer yet
      }
    }
  });
  const std::string content(200000, 'x');  // more than a pipe holds at once
  replace_file(fifo.string(), std::string_view(content));
  reader.join();
  ::close(in);
  EXPECT_EQ(received, content);
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_EQ(entries(dir_), 1u);
}

TEST_F(ReplaceFile, DevicesAndReaderlessFifos) {
  const fs::path fifo = dir_ / "tube";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  struct Case {
    fs::path target;
    int err;  // 0: written
  } cases[] = {
      {"/dev/null", 0},
      {"/dev/full", ENOSPC},
      {fifo, ENXIO},  // at once, rather than waiting for a reader
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target.string());
    bool made = false;
    auto fill = [&](const std::string& file) {
      made = true;
      write_file(file, "contenu");
    };
    const auto start = std::chrono::steady_clock::now();
    try {
      replace_file(c.target.string(), fill);
      EXPECT_EQ(c.err, 0);
      EXPECT_TRUE(made);
    } catch (const ReplaceError& e) {
      EXPECT_EQ(e.err, c.err);
      EXPECT_EQ(e.step, ReplaceError::Step::Target);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));  // a reader never comes
    EXPECT_FALSE(fs::is_regular_file(c.target));
  }
  EXPECT_EQ(entries(dir_), 1u);
}

}  // namespace
