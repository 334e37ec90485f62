// The updater against a real HTTPS server on the loopback interface: what a
// check answers, what an install leaves on disk, and that every failure
// leaves the installed program exactly as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <functional>
#include <optional>
#include <random>
#include <thread>

#include "platform/minisign.hpp"
#include "release_env.hpp"
#include "support/child.hpp"
#include "support/folder_entries.hpp"
#include "tallo/descriptor.hpp"

namespace tallo::platform::testing {
namespace {

// Each test gets its own installed program and its own folder on the server, both named after the
// test, while the server and keys are shared by the suite. A test therefore republishes freely
// without disturbing the others, but must build its URLs from name_.
class Updater : public ::testing::Test {
 protected:
  // Generating keys and starting Node happens once for the suite. A failure here throws before any
  // test of the suite runs.
  static void SetUpTestSuite() { env_ = new ReleaseEnv; }
  static void TearDownTestSuite() {
    delete env_;
    env_ = nullptr;
  }

  void SetUp() override {
    name_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // A slash, as in the names of parameterised tests, would split the name into nested folders.
    for (char& c : name_) {
      if (c == '/') c = '_';
    }
    program_dir_ = env_->dir() / "installed" / name_;
    fs::create_directories(program_dir_);
    write_file(installed(), kOldProgram);
    fs::permissions(installed(), fs::perms(0755));
    // The fixed seed gives the same 307200 bytes on each run, so a failure can be repeated. Random
    // bytes also include NULs and newlines, which a download handled as text would damage.
    std::mt19937 rng(42);
    new_program_.resize(300 * 1024);
    for (char& c : new_program_) c = static_cast<char>(rng());
  }

  fs::path installed() const { return program_dir_ / "tallimo"; }

  // A configuration that trusts the test server and our test release key.
  UpdaterConfig config(const std::string& endpoint) const {
    UpdaterConfig c;
    c.endpoint = endpoint;
    c.pubkey = env_->release_key().pubkey;
    c.current_version = "0.1.0";
    c.install_path = installed().string();
    // The identity is read when config() is called, so a test that moves or replaces the program
    // must call it first if it wants the identity of the original file.
    c.program_id = file_id_at(AT_FDCWD, installed().c_str());  // the test's stand-in for the running program
    c.ca_file = env_->ca_file();
    c.connect_timeout_s = 5;
    c.manifest_timeout_s = 10;
    c.download_timeout_s = 10;
    return c;
  }

  // Publishes the new program signed with `key` and a manifest naming it at
  // `url_path` (a prefix of the server's picks the download's misbehaviour).
  Update publish_release(const KeyPair& key, const std::string& url_prefix = "", bool legacy = false) {
    // The signature covers the file on disk, so the program has to be published before it is
    // signed. The prefix goes only into the download URL: the manifest itself is fetched from the
    // plain endpoint, and the check succeeds even when the later download is meant to fail.
    fs::path bin = env_->publish(name_ + "/tallimo", new_program_);
    std::string sig = sign(bin, key, legacy);
    env_->publish(name_ + "/latest.json",
                  ReleaseEnv::manifest("0.2.0", env_->https_url(url_prefix + name_ + "/tallimo"), sig));
    auto update = check_for_update(config(endpoint()));
    if (!update) throw std::runtime_error("no update found");
    return *update;
  }

  std::string endpoint() const { return env_->https_url(name_ + "/latest.json"); }

  // The installed program is byte for byte what it was, alone in its folder.
  void expect_untouched() const {
    // Comparing inside EXPECT_TRUE keeps file contents out of the failure message. The folder
    // listing catches a leftover download as well as a missing program.
    EXPECT_TRUE(read_file(installed()) == kOldProgram) << "the installed program changed";
    EXPECT_EQ(test::entries_of(program_dir_), std::vector<std::string>{"tallimo"});
  }

  // Only UpdateError is turned into text; another exception escapes and fails the test. The
  // fallback differs from every message the tests expect, so a call that wrongly succeeds fails
  // the comparison.
  static std::string failure_of(const std::function<void()>& f) {
    try {
      f();
    } catch (const UpdateError& e) {
      return e.what();
    }
    return "(no failure)";
  }

  static constexpr std::string_view kOldProgram = "#!/bin/sh\necho old tallimo\n";
  static ReleaseEnv* env_;
  std::string name_;
  fs::path program_dir_;
  std::string new_program_;
};

ReleaseEnv* Updater::env_ = nullptr;

// Runs the whole path, check then download and install, once for each of minisign's two signature
// formats.
TEST_F(Updater, NewerVersionInstallsTheSignedProgramInPlace) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy signature" : "prehashed signature");
    // The first round has installed the new program, so the second must put the old one back or it
    // would prove nothing.
    write_file(installed(), kOldProgram);
    // 0750 differs from the 0755 set in SetUp, so an install that applied a fixed 0755 would be
    // noticed.
    fs::permissions(installed(), fs::perms(0750));
    fs::path bin = env_->publish(name_ + "/tallimo", new_program_);
    env_->publish(name_ + "/latest.json",
                  ReleaseEnv::manifest("0.2.0", env_->https_url(name_ + "/tallimo"), sign(bin, env_->release_key(), legacy)));

    auto update = check_for_update(config(endpoint()));
    ASSERT_TRUE(update);
    EXPECT_EQ(update->version, "0.2.0");
    EXPECT_EQ(update->notes, "Corrections");
    EXPECT_EQ(update->date, "2025-01-15T10:00:00Z");

    download_and_install(config(endpoint()), *update);
    EXPECT_TRUE(read_file(installed()) == new_program_) << "the new program is not in place";
    struct stat st {};
    ASSERT_EQ(::stat(installed().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0750u) << "the installed program keeps its mode";
    EXPECT_EQ(std::distance(fs::directory_iterator(program_dir_), fs::directory_iterator()), 1)
        << "no temporary file is left behind";
  }
}

// The service hands out a number (rid) with each update it finds, and later calls must quote it.
// This follows one rid through a direct install, then another through a separate download and
// install.
TEST_F(Updater, ServiceKeepsTheFoundUpdateUnderItsNumber) {
  fs::path bin = env_->publish(name_ + "/tallimo", new_program_);
  env_->publish(name_ + "/latest.json",
                ReleaseEnv::manifest("0.2.0", env_->https_url(name_ + "/tallimo"), sign(bin, env_->release_key())));
  UpdaterService service(config(endpoint()));
  auto answer = json::parse_value(service.check());
  EXPECT_EQ(answer.at("version"), "0.2.0");
  EXPECT_EQ(answer.at("notes"), "Corrections");
  EXPECT_EQ(answer.at("date"), "2025-01-15T10:00:00Z");
  uint64_t rid = answer.at("rid").get<uint64_t>();
  // A number that was not handed out is refused, and the refusal does not discard the update: the
  // real rid still works two lines below.
  EXPECT_TRUE(failure_of([&] { service.download_and_install(rid + 1); }).starts_with("No update was found"));
  expect_untouched();
  EXPECT_EQ(service.download_and_install(rid), "null");
  EXPECT_TRUE(read_file(installed()) == new_program_) << "the new program is not in place";

  // The same in two steps, by a program started from the file now in place:
  // the verified download waits beside the program.
  write_file(installed(), kOldProgram);
  // A new service is built from a fresh config(), which reads the identity of the file that now
  // stands at the install path.
  UpdaterService restarted(config(endpoint()));
  rid = json::parse_value(restarted.check()).at("rid").get<uint64_t>();
  // The update is known at this point but nothing has been staged, so install has no file to work
  // from.
  EXPECT_EQ(failure_of([&] { restarted.install(rid); }), "The update has not been downloaded");
  EXPECT_EQ(restarted.download(rid), "null");
  EXPECT_TRUE(read_file(installed()) == kOldProgram) << "a download alone installs nothing";
  // Two entries: the old program and the verified download waiting beside it. After the install
  // the count is back to one.
  EXPECT_EQ(std::distance(fs::directory_iterator(program_dir_), fs::directory_iterator()), 2);
  EXPECT_EQ(restarted.install(rid), "null");
  EXPECT_TRUE(read_file(installed()) == new_program_) << "the new program is not in place";
  EXPECT_EQ(std::distance(fs::directory_iterator(program_dir_), fs::directory_iterator()), 1);
  // Installing uses up the staged download, so a second install with the same rid finds none.
  EXPECT_EQ(failure_of([&] { restarted.install(rid); }), "The update has not been downloaded");

  // The version equals current_version, so the answer is "null" and the placeholder URL and
  // signature do not matter.
  env_->publish(name_ + "/latest.json", ReleaseEnv::manifest("0.1.0", env_->https_url("x"), "x"));
  EXPECT_EQ(restarted.check(), "null");
}

// The inner scope is the point of the test: the download is staged but not installed, and the
// service's destruction at the closing brace has to remove it before the folder is checked.
TEST_F(Updater, StagedDownloadNeverInstalledLeavesNothingBehind) {
  Update update = publish_release(env_->release_key());
  {
    UpdaterService service(config(endpoint()));
    uint64_t rid = json::parse_value(service.check()).at("rid").get<uint64_t>();
    service.download(rid);
  }
  expect_untouched();
}

// The "stall/" prefix makes the download hang, so the call below can end early only through
// cancel() from the other thread.
TEST_F(Updater, CancelStopsAStalledDownloadAtOnce) {
  fs::path bin = env_->publish(name_ + "/tallimo", new_program_);
  env_->publish(name_ + "/latest.json",
                ReleaseEnv::manifest("0.2.0", env_->https_url("stall/" + name_ + "/tallimo"), sign(bin, env_->release_key())));
  auto cfg = config(endpoint());
  // Raised from 10 so that the download's own time limit cannot end the call and pass for a
  // cancellation.
  cfg.download_timeout_s = 60;
  UpdaterService service(cfg);
  uint64_t rid = json::parse_value(service.check()).at("rid").get<uint64_t>();
  // The delay gives the main thread time to enter the download. The lambda uses service by
  // reference, so the thread is joined before service goes out of scope.
  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    service.cancel();
  });
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(failure_of([&] { service.download_and_install(rid); }), "The update was cancelled: Tallimo is closing");
  closer.join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));  // half the download's own limit
  expect_untouched();
  // Cancellation is lasting: a later check on the same service fails too, with the general message
  // for a manifest that could not be fetched.
  EXPECT_EQ(failure_of([&] { service.check(); }), "Could not fetch a valid release JSON from the remote");
}

TEST_F(Updater, SameOrOlderVersionIsNoUpdate) {
  // Semantic versioning ignores build metadata when ordering, so 0.1.0+build.7 equals the current
  // 0.1.0, and a pre-release such as 0.1.0-rc.1 comes before it.
  for (const char* version : {"0.1.0", "0.0.9", "0.1.0+build.7", "0.1.0-rc.1"}) {
    SCOPED_TRACE(version);
    env_->publish(name_ + "/latest.json", ReleaseEnv::manifest(version, env_->https_url("x"), "x"));
    EXPECT_EQ(check_for_update(config(endpoint())), std::nullopt);
  }
}

TEST_F(Updater, EndpointThatIsNotHttpsIsRefused) {
  // Version 9.0.0 would count as an update if it were fetched, and the http URL below points to
  // this very manifest. Only the refusal of the scheme can give the expected message.
  env_->publish(name_ + "/latest.json", ReleaseEnv::manifest("9.0.0", env_->https_url("x"), "x"));
  for (const std::string& endpoint : {env_->http_url(name_ + "/latest.json"), std::string("ftp://127.0.0.1/latest.json"),
                                      std::string("latest.json")}) {
    EXPECT_EQ(failure_of([&] { check_for_update(config(endpoint)); }),
              "The configured updater endpoint must use a secure protocol like `https`.");
  }
}

TEST_F(Updater, UnreachableOrUntrustedOrMalformedManifestIsNoValidRelease) {
  const std::string invalid = "Could not fetch a valid release JSON from the remote";
  // Nothing listens on a port just released.
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed sin_port asks the kernel for a free port, which getsockname then reports. The
  // socket is closed without ever listening, so a connection to that port is refused.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  std::string closed = "https://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/latest.json";
  EXPECT_EQ(failure_of([&] { check_for_update(config(closed)); }), invalid);

  EXPECT_EQ(failure_of([&] { check_for_update(config(env_->https_url("missing/latest.json"))); }), invalid)
      << "an HTTP error status";

  env_->publish(name_ + "/latest.json", ReleaseEnv::manifest("9.0.0", env_->https_url("x"), "x"));
  // This manifest would be accepted by the normal configuration, so the certificate alone decides
  // the next two failures.
  auto untrusted = config(endpoint());
  untrusted.ca_file.clear();  // the system's store does not know the test certificate
  EXPECT_EQ(failure_of([&] { check_for_update(untrusted); }), invalid);
  auto wrong_host = config(env_->https_url(name_ + "/latest.json"));
  wrong_host.endpoint.replace(wrong_host.endpoint.find("127.0.0.1"), 9, "127.0.0.2");
  EXPECT_EQ(failure_of([&] { check_for_update(wrong_host); }), invalid) << "the certificate names another host";

  // A well-formed platforms member, added to the bodies whose fault lies elsewhere so that a
  // missing platform cannot be what rejects them.
  const char* platform = R"("platforms":{"linux-x86_64":{"url":"https://h/t","signature":"s"}})";
  // The bodies run from text that is not JSON to single faults: a numeric version, a version of
  // two parts, a repeated key, no entry for our platform, an entry without a signature, and notes
  // that are not a string. All give the same message.
  for (std::string body : {std::string("not json"), std::string("[]"), std::string("{}"),
                           std::string("{\"version\":\"0.2.0\"}"),
                           std::string("{\"version\":2,") + platform + "}",
                           std::string("{\"version\":\"0.2\",") + platform + "}",
                           std::string("{\"version\":\"0.2.0\",\"version\":\"0.3.0\",") + platform + "}",
                           std::string(R"({"version":"0.2.0","platforms":{"windows-x86_64":{"url":"https://h/t","signature":"s"}}})"),
                           std::string(R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"https://h/t"}}})"),
                           std::string(R"({"version":"0.2.0","notes":7,)") + platform + "}"}) {
    SCOPED_TRACE(body);
    env_->publish(name_ + "/latest.json", body);
    EXPECT_EQ(failure_of([&] { check_for_update(config(endpoint())); }), invalid);
  }

  // A manifest past the cap is refused before it is read.
  env_->publish(name_ + "/latest.json", ReleaseEnv::manifest("0.2.0", env_->https_url("x"), std::string(4096, 'A')));
  // The 4096-character signature alone takes the manifest past 1024 bytes, while its JSON stays
  // well formed. The size is what gets it refused.
  auto small = config(endpoint());
  small.manifest_cap = 1024;
  EXPECT_EQ(failure_of([&] { check_for_update(small); }), invalid);
}

TEST_F(Updater, RedirectToHttpIsNotFollowed) {
  // The plain-HTTP twin serves the same files: following the redirect would succeed.
  Update update = publish_release(env_->release_key(), "to-http/");
  // Two redirects are tried: here the manifest's own, and below the download's, whose URL carries
  // the prefix while its manifest came straight over HTTPS.
  EXPECT_EQ(failure_of([&] { check_for_update(config(env_->https_url("to-http/" + name_ + "/latest.json"))); }),
            "Could not fetch a valid release JSON from the remote");
  EXPECT_TRUE(failure_of([&] { download_and_install(config(endpoint()), update); })
                  .starts_with("The update could not be downloaded: "));
  expect_untouched();
}

TEST_F(Updater, ChangedProgramOrTrustedCommentFailsVerification) {
  Update update = publish_release(env_->release_key());
  std::string tampered = new_program_;
  // Flips one bit at offset 153600. The size stays the same, so a length check would not notice.
  tampered[tampered.size() / 2] ^= 1;
  // Overwrites only the served program. The Update fetched earlier still carries the signature of
  // the original bytes.
  env_->publish(name_ + "/tallimo", tampered);
  EXPECT_EQ(failure_of([&] { download_and_install(config(endpoint()), update); }), "The signature verification failed");
  expect_untouched();

  // The file is intact again; only the trusted comment is changed.
  env_->publish(name_ + "/tallimo", new_program_);
  // sign() left this file beside the published program, under the server's root.
  std::string sig_text = read_file(env_->root() / name_ / "tallimo.minisig");
  size_t at = sig_text.find("tallimo 0.2.0");
  ASSERT_NE(at, std::string::npos);
  // Swaps 7 characters for 7 others, so the rest of the signature file is kept exactly.
  sig_text.replace(at, 7, "TALLIMO");
  write_file(env_->dir() / "edited.minisig", sig_text);
  Update edited = update;
  edited.signature = base64_of_file(env_->dir() / "edited.minisig");
  EXPECT_EQ(failure_of([&] { download_and_install(config(endpoint()), edited); }), "The signature verification failed");
  expect_untouched();

  Update garbled = update;
  garbled.signature = "bm90IGEgc2lnbmF0dXJl";
  EXPECT_EQ(failure_of([&] { download_and_install(config(endpoint()), garbled); }), "The signature verification failed");
  expect_untouched();

  // Shows that the refusals above came from the edits and not from the release or the
  // configuration, and that they do not prevent a later install.
  download_and_install(config(endpoint()), update);  // the untouched release still installs
  EXPECT_TRUE(read_file(installed()) == new_program_) << "the new program is not in place";
}

TEST_F(Updater, DownloadChangedAfterItsCheckIsNotInstalled) {
  // Between the download's check and its install, a process of the same user
  // puts another file under the download's name, or writes into it.
  const std::string unsigned_program = "#!/bin/sh\necho not signed\n";
  // The two changes differ in what they leave alone. The rename puts a different file under the
  // same name; the in-place write keeps the file's identity and changes its bytes. A check of only
  // the identity would miss the second.
  const struct {
    const char* what;
    std::function<void(const fs::path&)> change;
  } cases[] = {
      {"another file under its name",
       [&](const fs::path& download) {
         // Written under a spare name in the same folder, then renamed over the download, so no
         // extra entry remains to upset the folder check.
         write_file(program_dir_ / "other", unsigned_program);
         fs::rename(program_dir_ / "other", download);
       }},
      {"written into in place",
       [&](const fs::path& download) {
         write_file(download, unsigned_program);
       }},
  };
  Update update = publish_release(env_->release_key());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Staging verifies the signature, so the change made after this call is one that only
    // install_update can notice.
    StagedUpdate staged = download_update(config(endpoint()), update);
    fs::path download;
    // The download's name is not known beforehand; it is whichever entry is not the program.
    for (const auto& e : fs::directory_iterator(program_dir_)) {
      if (e.path().filename() != "tallimo") download = e.path();
    }
    // Stops here if no download was found, before a change is applied to an empty path.
    ASSERT_FALSE(download.empty());
    c.change(download);
    EXPECT_EQ(failure_of([&] { install_update(staged); }), "The signature verification failed");
    // staged is still alive here, so the refused install itself must have removed the download,
    // not the end of the loop body.
    expect_untouched();
  }
}

TEST_F(Updater, RenamedProgramFolderWithAnotherFileAtItsPathIsNotInstalledOver) {
  // The running program's folder is renamed and another file put where the
  // program was, before the download or between the download and the
  // install: that file is not the running program and is not replaced, nor is
  // the program in the renamed folder, which a restart from the old path would
  // never run.
  const std::string other_program = "#!/bin/sh\necho another program\n";
  const fs::path renamed = program_dir_.string() + "-renamed";
  Update update = publish_release(env_->release_key());
  for (bool downloaded_first : {false, true}) {
    SCOPED_TRACE(downloaded_first ? "renamed after the download" : "renamed before the download");
    // Taken before the rename, so program_id is that of the original file. A config() made
    // afterwards would read the identity of the other file and the mismatch would vanish.
    const UpdaterConfig running = config(endpoint());
    // Left empty in the first round, which sends the call below through download_and_install;
    // filled in the second, which leaves only the install to do.
    std::optional<StagedUpdate> staged;
    if (downloaded_first) staged = download_update(running, update);
    fs::rename(program_dir_, renamed);
    // The rename took the folder away, so write_file has to make it again for this file.
    write_file(installed(), other_program);

    const std::string text = failure_of([&] {
      if (staged) {
        install_update(*staged);
      } else {
        download_and_install(running, update);
      }
    });
    // Lets go of the staged download before the two folders are listed, so that whatever its
    // destruction cleans up is already gone.
    staged.reset();
    EXPECT_EQ(text, "Tallimo a été déplacé ou remplacé depuis son lancement : " + installed().string() +
                        " n'est plus le programme en cours. La mise à jour n'est pas installée ; relancez Tallimo, "
                        "puis recommencez.");
    EXPECT_TRUE(read_file(installed()) == other_program) << "the other file was replaced";
    EXPECT_EQ(test::entries_of(program_dir_), std::vector<std::string>{"tallimo"});
    EXPECT_TRUE(read_file(renamed / "tallimo") == kOldProgram) << "the running program was replaced";
    EXPECT_EQ(test::entries_of(renamed), std::vector<std::string>{"tallimo"}) << "the download is left behind";

    fs::remove_all(program_dir_);
    fs::rename(renamed, program_dir_);
  }
  // Back where it was started from, the program takes the same update.
  download_and_install(config(endpoint()), update);
  EXPECT_TRUE(read_file(installed()) == new_program_) << "the new program is not in place";
}

// Only trusted_comment is filled in, so this tests the text rule alone, with no key and no file.
// The match must be exact: even one trailing space is refused.
TEST(ReleaseComment, OnlyTheSignedProgramVersionAndTargetPass) {
  MinisignSignature sig;
  const struct {
    const char* comment;
    bool passes;
  } cases[] = {
      {"tallimo 0.2.0 linux-x86_64", true},
      {"tallimo 0.1.0 linux-x86_64", false},   // an older build announced as 0.2.0
      {"tallimo 0.2.0 windows-x86_64", false}, // another platform's installer
      {"other 0.2.0 linux-x86_64", false},
      {"tallimo 0.2.0 linux-x86_64 ", false},
      {"tallimo 0.2.0", false},
      {"release", false},  // a signature made before versions were signed
      {"", false},
  };
  for (const auto& c : cases) {
    sig.trusted_comment = c.comment;
    if (c.passes) {
      EXPECT_NO_THROW(check_release_comment(sig, "0.2.0", "linux-x86_64")) << c.comment;
    } else {
      try {
        check_release_comment(sig, "0.2.0", "linux-x86_64");
        // Reached only if the call did not throw. ADD_FAILURE records the failure without
        // throwing, so the remaining cases still run.
        ADD_FAILURE() << "passed: " << c.comment;
      } catch (const UpdateError& e) {
        EXPECT_STREQ(e.what(), "The signature verification failed") << c.comment;
      }
    }
  }
}

TEST_F(Updater, AnOlderSignedBuildAnnouncedAsNewerIsRefused) {
  // The manifest is not signed: whoever serves it can call the signed 0.1.0
  // build "9.9.9". The signature names 0.1.0, so nothing is downloaded.
  fs::path bin = env_->publish(name_ + "/tallimo", new_program_);
  env_->publish(name_ + "/latest.json", ReleaseEnv::manifest("9.9.9", env_->https_url(name_ + "/tallimo"),
                                                             sign(bin, env_->release_key(), false, "0.1.0")));
  // The check accepts the announced 9.9.9, since it is higher than 0.1.0. The refusal comes only
  // when the signed comment is compared with that version.
  auto update = check_for_update(config(endpoint()));
  ASSERT_TRUE(update);
  EXPECT_EQ(failure_of([&] { download_and_install(config(endpoint()), *update); }),
            "The signature verification failed");
  expect_untouched();
}

// A download is removed when its name is ".tallimo.update-" plus six characters and it was last
// written before the program started. The entries below each depart from that in some way, except
// the first two.
TEST_F(Updater, StaleDownloadsBesideTheProgramAreRemovedAtStart) {
  const auto started = fs::file_time_type::clock::now();
  auto make = [&](const std::string& name, fs::file_time_type when) {
    write_file(program_dir_ / name, "partial download");
    fs::last_write_time(program_dir_ / name, when);
  };
  const auto before = started - std::chrono::hours(1);
  make(".tallimo.update-Ab3xY9", before);                  // killed mid-way: removed
  make(".tallimo.update-Zz0000", before);                  // removed
  // The name fits, but the file was written after started, as a download in progress would be.
  make(".tallimo.update-Live01", started + std::chrono::seconds(2));  // another instance downloading now
  // Only five characters follow the dash, where a download has six.
  make(".tallimo.update-short", before);                   // not a name a download gets
  make(".tallimo.update-Ab3xY9.bak", before);
  make(".autre.update-Ab3xY9", before);                    // another program's
  make("tallimo.update-Ab3xY9", before);
  make("notes.txt", before);
  fs::create_directory(program_dir_ / ".tallimo.update-Dir000");
  fs::create_symlink(program_dir_ / "notes.txt", program_dir_ / ".tallimo.update-Link00");

  // Counts the files removed, Ab3xY9 and Zz0000. The full listing that follows proves that
  // everything else stayed, including the folder and the link.
  EXPECT_EQ(remove_stale_downloads(installed().string(), started), 2u);
  EXPECT_EQ(test::entries_of(program_dir_), (std::vector<std::string>{".autre.update-Ab3xY9", ".tallimo.update-Ab3xY9.bak",
                                             ".tallimo.update-Dir000", ".tallimo.update-Link00",
                                             ".tallimo.update-Live01", ".tallimo.update-short", "notes.txt",
                                             "tallimo", "tallimo.update-Ab3xY9"}));
  EXPECT_TRUE(read_file(installed()) == kOldProgram);
  EXPECT_EQ(remove_stale_downloads("relative/tallimo", started), 0u) << "no known folder, nothing removed";
}

TEST_F(Updater, SignatureOfAnotherKeyIsRefused) {
  // The check does not verify the signature, so publish_release succeeds with the wrong key and
  // the refusal is left to the install. Its message differs from the one for altered content.
  Update update = publish_release(env_->other_key());
  EXPECT_EQ(failure_of([&] { download_and_install(config(endpoint()), update); }),
            "The signature was created with a different key than the one provided");
  expect_untouched();
}

// Each case republishes, because the prefix that selects the server's misbehaviour is part of the
// URL in the manifest.
TEST_F(Updater, FailedDownloadsLeaveTheProgramUntouched) {
  struct Case {
    const char* what;
    std::string prefix;
    std::size_t cap;
    const char* text;
  };
  // The size of new_program_, 307200 bytes. A cap of size - 1 is thus exceeded by a single byte,
  // both when the length is declared and when a chunked body reveals it only as it arrives.
  const std::size_t size = 300 * 1024;
  for (const Case& c : {Case{"cut short", "cut/", size, "The update could not be downloaded: "},
                        Case{"stalled", "stall/", size, "The update could not be downloaded: "},
                        Case{"declared length over the cap", "", size - 1, "The update is larger than the allowed "},
                        Case{"chunked body over the cap", "chunked/", size - 1, "The update is larger than the allowed "},
                        Case{"missing", "missing/", size, "The update could not be downloaded: "}}) {
    SCOPED_TRACE(c.what);
    Update update = publish_release(env_->release_key(), c.prefix);
    auto cfg = config(endpoint());
    cfg.download_cap = c.cap;
    // Short, because the stalled case ends only when this limit runs out.
    cfg.download_timeout_s = 2;
    // Only the start is compared, as the rest of the text depends on the cause or the cap.
    EXPECT_TRUE(failure_of([&] { download_and_install(cfg, update); }).starts_with(c.text));
    expect_untouched();
  }
  // Exactly at the cap is still allowed.
  Update update = publish_release(env_->release_key(), "chunked/");
  // The chunked body of 307200 bytes meets a cap of 307200, which fixes the limit as inclusive.
  auto cfg = config(endpoint());
  cfg.download_cap = size;
  download_and_install(cfg, update);
  EXPECT_TRUE(read_file(installed()) == new_program_) << "the new program is not in place";
}

TEST_F(Updater, UnwritableProgramFolderChangesNothing) {
  Update update = publish_release(env_->release_key());
  // Without write permission on the folder no file can be created beside the program. The release
  // is published first, and the server's own folder is not affected.
  fs::permissions(program_dir_, fs::perms(0555));
  std::string text;
  // Permission bits do not stop root, so under root the call would succeed and the test would need
  // another account to mean anything.
  if (::geteuid() != 0) {
    text = failure_of([&] { download_and_install(config(endpoint()), update); });
  } else {
    // root writes anywhere: the install runs as an ordinary user in a child.
    fs::permissions(env_->dir(), fs::perms(0755));
    // The child sends back its text. mkdtemp made the temporary folder for its owner alone, hence
    // the 0755 just above: the other account could not reach the program otherwise. The "child:"
    // prefix marks a failed switch of account, which must not be taken for the updater's answer.
    text = test::text_from_child([&]() -> std::string {
      if (!test::become_account(65534)) return "child: cannot become account 65534";
      return failure_of([&] { download_and_install(config(endpoint()), update); });
    });
    ASSERT_FALSE(text.starts_with("child:")) << text;
  }
  // Write permission comes back before the checks, so a failed expectation does not leave the
  // folder locked.
  fs::permissions(program_dir_, fs::perms(0755));
  EXPECT_EQ(text, "The update could not be written into the program folder " + program_dir_.string() +
                      ": Permission denied");
  expect_untouched();
}

TEST(UpdaterConfiguration, TestOverridesNeedAutomation) {
  ::setenv("TALLIMO_TEST_UPDATE_ENDPOINT", "https://127.0.0.1:1/latest.json", 1);
  ::setenv("TALLIMO_TEST_UPDATE_PUBKEY", "dGVzdA==", 1);
  ::setenv("TALLIMO_TEST_UPDATE_CA_FILE", "/tmp/ca.pem", 1);
  // With automation off, the three variables set above must have no effect. The compiled-in
  // endpoint and key are checked only by their form and by differing from the test values.
  UpdaterConfig normal = updater_config("0.1.0", "/opt/tallimo/tallimo", FileId{1, 2}, false);
  EXPECT_TRUE(normal.endpoint.starts_with("https://") && normal.endpoint.ends_with("/latest.json"));
  EXPECT_NE(normal.endpoint, "https://127.0.0.1:1/latest.json");
  EXPECT_NE(normal.pubkey, "dGVzdA==");
  EXPECT_EQ(normal.ca_file, "") << "the system's certificate store";
  EXPECT_EQ(normal.target, "linux-x86_64");
  EXPECT_EQ(normal.install_path, "/opt/tallimo/tallimo");
  EXPECT_EQ(normal.program_id, (FileId{1, 2}));
  EXPECT_NO_THROW(parse_minisign_key(normal.pubkey)) << "the compiled-in key is a minisign public key";

  // The same arguments with only the last one changed, so the flag alone makes the variables
  // count.
  UpdaterConfig automated = updater_config("0.1.0", "/opt/tallimo/tallimo", FileId{1, 2}, true);
  EXPECT_EQ(automated.endpoint, "https://127.0.0.1:1/latest.json");
  EXPECT_EQ(automated.pubkey, "dGVzdA==");
  EXPECT_EQ(automated.ca_file, "/tmp/ca.pem");
}

}  // namespace
}  // namespace tallo::platform::testing
