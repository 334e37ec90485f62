// Hostile and odd input, tried through the real driver in a child process
// as a colleague's file or an unlucky click would bring it: each file is
// made here, at run time, and preview_file and create_session must answer
// their French error within 1 Gio of memory and 5 s of processor time. Also:
// special files in the shared folder at start-up, the committed fuzzing
// corpus, a 100 000-line statement, memory running out, a data folder named
// like an SQLite URI, and ids made by concurrent processes on one data folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <set>
#include <thread>

#include "../../bench/gen_files.hpp"
#include "readers/fixtures.hpp"
#include "driver_run.hpp"
#include "support.hpp"

namespace tallo::app::testing {
namespace {

using test::Bytes;

// The goals, with room for the sanitizers' own cost. Time is the driver's
// processor time: a loaded machine stretches the clock, not the work.
#if defined(__SANITIZE_ADDRESS__)
constexpr double kSlack = 4;
#else
constexpr double kSlack = 1;
#endif
constexpr double kMaxSeconds = 5 * kSlack;
constexpr long kMaxPeakKib = static_cast<long>((1 << 20) * kSlack);
// The wall clock only guards against a hang (a driver waiting for something
// that never comes): a run within the processor bound ends inside it even on
// a machine twice as slow with a fraction of a core to spare. A driver that
// keeps computing is stopped at twice the processor bound instead.
constexpr double kHangSeconds = std::max(120.0, 12 * kMaxSeconds);

std::string json_text(std::string_view s) {
  std::string out;
  json::write_string(out, s);
  return out;
}

std::string preview_call(const fs::path& file) {
  return R"({"cmd":"preview_file","args":{"path":)" + json_text(file.string()) + "}}\n";
}

std::string create_call(const fs::path& statement, const fs::path& invoices) {
  return R"({"cmd":"create_session","args":{"statement":{"path":)" + json_text(statement.string()) +
         R"(,"mapping":{"headerRow":0,"date":0,"label":1,"debit":2,"credit":3,"amount":null}},)"
         R"("invoices":{"path":)" + json_text(invoices.string()) +
         R"(,"mapping":{"headerRow":0,"date":1,"supplier":2,"amount":3,"num":0}},)"
         R"("settings":{"before":0,"after":4,"tolerance":0.01,"useRules":true}}})" "\n";
}

// The rejection text of a driver's answer line, or "" when it answered ok.
std::string error_of(const std::string& line) {
  json::Value v = json::parse_value(line);
  return v.contains("err") ? v["err"].get<std::string>() : std::string();
}

// "preview_file" for a call to preview_file.
std::string command_of(const std::string& call) { return json::parse_value(call)["cmd"].get<std::string>(); }

// The figures of a run, for whoever watches the costs move.
void show_cost(const DriverRun& run, const std::string& what) {
  std::printf("  %-70.70s %6.2f s (%5.2f s CPU) %7.1f Mio\n", what.c_str(), run.seconds, run.cpu_seconds,
              double(run.peak_kib) / 1024);
}

// One driver run of `calls` (one a line), held to the goals; a failure says
// which bound it broke.
DriverRun bounded_run(const fs::path& data, const std::string& calls, const std::string& what) {
  DriverRun run = run_driver(data, calls, kHangSeconds, 2 * kMaxSeconds);
  show_cost(run, what);
  if (run.hung) {
    ADD_FAILURE() << what << ": no answer after " << run.seconds << " s of wall-clock time (the hang guard), with "
                  << run.cpu_seconds << " s of processor time used";
  } else if (run.over_cpu) {
    ADD_FAILURE() << what << ": over the processor time bound of " << kMaxSeconds << " s: stopped at "
                  << run.cpu_seconds << " s, before its answer";
  } else {
    EXPECT_EQ(run.exit_code, 0) << what;
    EXPECT_LE(run.cpu_seconds, kMaxSeconds) << what << ": over the processor time bound";
    EXPECT_EQ(run.answers.size(), size_t(std::count(calls.begin(), calls.end(), '\n'))) << what;
  }
  EXPECT_LE(run.peak_kib, kMaxPeakKib) << what << ": over the memory bound";
  return run;
}

// ---------------------------------------------------------------- the files

// An SST holding one string of `chars` characters, continued over CONTINUE
// records as Excel writes long strings.
std::string xls_long_sst(size_t chars) {
  std::string first = Bytes().u32(3000).u32(1).u16(static_cast<uint16_t>(chars)).u8(0).b;
  const size_t head = std::min(chars, size_t{8224} - first.size());
  std::string out = test::biff(0x00FC, first + std::string(head, 'X'));
  for (size_t left = chars - head; left > 0;) {
    const size_t n = std::min<size_t>(left, 8223);
    out += test::biff(0x003C, std::string(1, '\0') + std::string(n, 'X'));
    left -= n;
  }
  return out;
}

fs::path make_fifo(const fs::path& path) {
  if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + path.string());
  return path;
}

fs::path make_sparse(const fs::path& path, off_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || ::ftruncate(fd, size) != 0) throw std::runtime_error("sparse " + path.string());
  ::close(fd);
  return path;
}

struct HostileFile {
  const char* what;
  std::function<fs::path(const fs::path& dir)> make;
  const char* error;  // the start of the French answer
};

const std::string kCellTooLong = "Classeur Excel illisible : une cellule contient plus de 128 Ko de texte";
const std::string kTooMuchText = "Classeur Excel illisible : la première feuille contient plus de 64 Mo de texte";

std::vector<HostileFile> hostile_files() {
  auto shared_string_xlsx = [](const char* name, size_t bytes) {
    test::XlsxSpec s;
    s.shared = {"<t>" + std::string(bytes, 'S') + "</t>"};
    for (int r = 1; r <= 100; ++r) {
      s.sheet_data += "<row r=\"" + std::to_string(r) + "\">";
      for (int c = 0; c < 30; ++c) s.sheet_data += "<c t=\"s\"><v>0</v></c>";
      s.sheet_data += "</row>";
    }
    return test::write_xlsx(name, s);
  };
  return {
      {"xlsx: a shared string of 1 Mo in 3000 cells",
       [=](const fs::path&) { return shared_string_xlsx("sst-1mo.xlsx", 1 << 20); }, kCellTooLong.c_str()},
      {"xlsx: a shared string of 100 Ko in 3000 cells",
       [=](const fs::path&) { return shared_string_xlsx("sst-100ko.xlsx", 100'000); }, kTooMuchText.c_str()},
      {"ods: a cell of 100 Ko repeated over 100 x 1000 cells",
       [](const fs::path&) {
         return test::write_ods("repeat.ods",
                                "<table:table><table:table-row table:number-rows-repeated=\"100\"><table:table-cell "
                                "table:number-columns-repeated=\"1000\" office:value-type=\"string\"><text:p>" +
                                    std::string(100'000, 'R') + "</text:p></table:table-cell></table:table-row>"
                                                                "</table:table>");
       },
       kTooMuchText.c_str()},
      {"ods: 20 000 runs of 65 535 spaces in one cell",
       [](const fs::path&) {
         std::string spaces;
         for (int i = 0; i < 20'000; ++i) spaces += "<text:s text:c=\"65535\"/>";
         return test::write_ods("spaces.ods",
                                "<table:table><table:table-row><table:table-cell office:value-type=\"string\">"
                                "<text:p>" + spaces + "</text:p></table:table-cell></table:table-row></table:table>");
       },
       kCellTooLong.c_str()},
      {"xls: a shared string of 40 000 characters in 3000 cells",
       [](const fs::path&) {
         test::Biff8 w;
         w.sst = xls_long_sst(40'000);
         for (uint16_t r = 0; r < 100; ++r)
           for (uint16_t c = 0; c < 30; ++c) w.sheet_cells += test::biff(0x00FD, test::cell(r, c, 0) + Bytes().u32(0).b);
         return test::write_xls("sst.xls", w);
       },
       kTooMuchText.c_str()},
      {"xlsx: one text of 32 Mo in a small zip",
       [](const fs::path&) {
         test::XlsxSpec s;
         s.sheet_data = "<row r=\"1\"><c t=\"inlineStr\"><is><t>" + std::string(32 << 20, 'C') + "</t></is></c></row>";
         return test::write_xlsx("huge-text.xlsx", s);
       },
       kCellTooLong.c_str()},
      {"xlsx: elements nested a million deep",
       [](const fs::path&) {
         test::XlsxSpec s;
         for (int i = 0; i < 1'000'000; ++i) s.sheet_data += "<x>";
         return test::write_xlsx("deep.xlsx", s);
       },
       "Classeur Excel illisible : « xl/worksheets/sheet1.xml » imbrique ses éléments sur plus de 256 niveaux"},
      {"ods: a tag of 8 Mo",
       [](const fs::path&) {
         return test::write_ods("long-tag.ods", "<table:table><table:table-row x=\"" + std::string(8 << 20, 'T') +
                                                    "\"/></table:table>");
       },
       "Classeur Excel illisible : « content.xml » contient une balise ou un commentaire de plus de 4 Mo"},
      {"csv: a sparse file of 2 Go",
       [](const fs::path& dir) { return make_sparse(dir / "sparse.csv", off_t{2} << 30); },
       "Fichier illisible : fichier trop volumineux (2048 Mo), au-delà de la limite de 64 Mo"},
      {"csv: 30 Mo of ';'",
       [](const fs::path& dir) {
         write_file(dir / "semicolons.csv", std::string(30 << 20, ';'));
         return dir / "semicolons.csv";
       },
       "Fichier CSV illisible : une ligne compte plus de 16384 colonnes"},
      {"csv: 10 million empty fields",
       [](const fs::path& dir) {
         std::string lines;
         for (int i = 0; i < 101'000; ++i) lines += std::string(99, ';') + "\n";
         write_file(dir / "empty-fields.csv", lines);
         return dir / "empty-fields.csv";
       },
       "Fichier CSV illisible : le fichier contient plus de 10000000 cellules"},
      {"csv: a FIFO", [](const fs::path& dir) { return make_fifo(dir / "fifo.csv"); },
       "Fichier illisible : ce n'est pas un fichier ordinaire mais un tube nommé"},
      {"xlsx: a FIFO", [](const fs::path& dir) { return make_fifo(dir / "fifo.xlsx"); },
       "Classeur Excel illisible : ce n'est pas un fichier ordinaire mais un tube nommé"},
      {"xls: a FIFO", [](const fs::path& dir) { return make_fifo(dir / "fifo.xls"); },
       "Classeur Excel illisible : ce n'est pas un fichier ordinaire mais un tube nommé"},
      {"csv: a link to /dev/zero",
       [](const fs::path& dir) {
         fs::create_symlink("/dev/zero", dir / "zero.csv");
         return dir / "zero.csv";
       },
       "Fichier illisible : ce n'est pas un fichier ordinaire mais un périphérique"},
  };
}

TEST(Hostile, EveryFileAnswersItsFrenchErrorWithinTheBounds) {
  TempDir dir;
  write_file(dir / "factures.csv", kInvoicesCsv);
  for (const HostileFile& h : hostile_files()) {
    const fs::path file = h.make(dir.path());
    for (const std::string& call : {preview_call(file), create_call(file, dir / "factures.csv")}) {
      const std::string what = std::string(h.what) + ", " + command_of(call);
      DriverRun run = bounded_run(dir / "data", call, what);
      if (run.answers.empty()) continue;
      EXPECT_EQ(error_of(run.answers[0]).rfind(h.error, 0), 0u) << what << ": " << run.answers[0].substr(0, 300);
    }
  }
}

TEST(Hostile, EveryFileOfTheFuzzingCorpusAnswersWithinTheBounds) {
  TempDir dir;
  write_file(dir / "factures.csv", kInvoicesCsv);
  size_t tried = 0;
  for (const auto& format : fs::directory_iterator(fs::path(TALLO_SOURCE_DIR) / "tests/readers/fuzz/corpus")) {
    for (const auto& entry : fs::directory_iterator(format.path())) {
      // The format is the folder's name; the driver reads by extension.
      const fs::path file = dir / (entry.path().stem().string() + "." + format.path().filename().string());
      fs::copy_file(entry.path(), file, fs::copy_options::overwrite_existing);
      for (const std::string& call : {preview_call(file), create_call(file, dir / "factures.csv")})
        bounded_run(dir / "data", call, format.path().filename().string() + "/" + entry.path().filename().string() + ", " + command_of(call));
      ++tried;
    }
  }
  EXPECT_GE(tried, 10u);
}

TEST(Hostile, AStatementOfOneHundredThousandLinesKeepsItsCost) {
  TempDir dir;
  bench_gen::write_statement_csv(dir / "releve.csv");
  write_file(dir / "factures.csv", kInvoicesCsv);
  DriverRun preview = bounded_run(dir / "data", preview_call(dir / "releve.csv"), "100 000 lignes, preview_file");
  ASSERT_EQ(preview.answers.size(), 1u);
  EXPECT_EQ(json::parse_value(preview.answers[0])["ok"]["count"], 100'000);
#if !defined(__SANITIZE_ADDRESS__)
  EXPECT_LE(preview.peak_kib, 64 << 10) << "about 52 Mo before these limits";
  // The whole session (matched, stored, answered) costs far more than the
  // read: held to the memory bound only, its time shown, since a slow
  // machine may take more than 5 s for it. Under the sanitizers it only
  // takes long, and smaller sessions run the same code.
  DriverRun created = run_driver(dir / "data", create_call(dir / "releve.csv", dir / "factures.csv"));
  show_cost(created, "100 000 lignes, create_session");
  ASSERT_EQ(created.answers.size(), 1u);
  EXPECT_EQ(created.answers[0].rfind("{\"ok\":", 0), 0u) << created.answers[0].substr(0, 300);
  EXPECT_LE(created.peak_kib, kMaxPeakKib);
#endif
}

// A statement or an invoice list may pass every limit of the readers (a 64 Mo
// text file holds some 800 000 lines) and still be far too large to match,
// store and answer as one session: it is refused once read, before any of that.
// Reading the largest such file alone takes about 2 s of processor time, which
// a machine busy with other tests stretches past the bound: 300 000 lines show
// the same path.
TEST(Hostile, ASessionPastItsSizeIsRefusedOnceRead) {
  TempDir dir;
  write_file(dir / "factures.csv", kInvoicesCsv);
  bench_gen::write_statement_csv(dir / "releve-130000.csv", 130'000);
  bench_gen::write_statement_csv(dir / "releve-300000.csv", 300'000);
  bench_gen::write_statement_csv(dir / "releve.csv", 1'000);
  std::string invoices = "N° facture;Date facture;Fournisseur;Montant TTC\n";
  for (int i = 0; i < 130'000; ++i) invoices += "F-" + std::to_string(i) + ";18/10/2026;Fournisseur " + std::to_string(i % 97) + ";10,00\n";
  write_file(dir / "factures-130000.csv", invoices);

  const std::string too_many_operations =
      "Le relevé compte plus de 100 000 opérations, au-delà de ce que Tallimo rapproche en une fois.";
  const std::string too_many_invoices =
      "La liste compte plus de 100 000 factures, au-delà de ce que Tallimo rapproche en une fois.";
  const struct {
    const char* what;
    fs::path statement, invoices;
    const std::string& error;
  } cases[] = {
      {"130 000 opérations", dir / "releve-130000.csv", dir / "factures.csv", too_many_operations},
      {"300 000 opérations", dir / "releve-300000.csv", dir / "factures.csv", too_many_operations},
      {"130 000 factures", dir / "releve.csv", dir / "factures-130000.csv", too_many_invoices},
  };
  for (const auto& c : cases) {
    DriverRun run = bounded_run(dir / "data", create_call(c.statement, c.invoices), c.what);
    ASSERT_EQ(run.answers.size(), 1u) << c.what;
    EXPECT_EQ(error_of(run.answers[0]), c.error) << c.what;
  }
}

TEST(Hostile, RunningOutOfMemoryInAReadIsToldInFrench) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer cannot run under a limit on address space";
#endif
  TempDir dir;
  // Near the size limit: held twice while decoded, or copied out of the
  // compound file, it cannot fit in 150 Mo of address space (the driver
  // itself takes about 50).
  write_file(dir / "gros.csv", std::string(60 << 20, 'a'));
  write_file(dir / "gros.xls", test::compound_file({{"Workbook", std::string(60 << 20, '\0')}}));
  write_file(dir / "calls.jsonl", preview_call(dir / "gros.csv") + preview_call(dir / "gros.xls"));
  const std::string command = "ulimit -v 150000; '" + driver_path().string() + "' --data-dir '" +
                              (dir / "data").string() + "' < '" + (dir / "calls.jsonl").string() + "' > '" +
                              (dir / "answers.jsonl").string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(read_file(dir / "answers.jsonl"),
            "{\"err\":\"Fichier CSV illisible : mémoire insuffisante pour lire ce fichier\"}\n"
            "{\"err\":\"Classeur Excel illisible : mémoire insuffisante pour lire ce fichier\"}\n");
}

// ---------------------------------------------------------------- the shared folder

TEST(Hostile, ASpecialRulesFileInTheSharedFolderNeitherHangsNorFillsAStart) {
  TempDir dir;
  const fs::path shared = dir / "partage";
  fs::create_directories(shared);
  DriverRun setup = run_driver(dir / "data", R"({"cmd":"set_shared_folder","args":{"path":)" +
                                                   json_text(shared.string()) + "}}\n");
  ASSERT_EQ(setup.answers.size(), 1u);
  ASSERT_EQ(error_of(setup.answers[0]), "");
  const fs::path file = shared / "regles-zor.json";
  // The synchronisation never follows a link at the shared file's name; the
  // import follows the path the user chose.
  const std::string link_refused =
      "Fichier illisible : « " + file.string() + " » est un lien symbolique, qui n'est pas suivi";
  struct Case {
    const char* what;
    std::function<void()> make;
    const char* error;
    const char* sync_error;  // when the synchronisation says otherwise
  } cases[] = {
      {"a FIFO", [&] { make_fifo(file); }, "Fichier illisible : ce n'est pas un fichier ordinaire mais un tube nommé",
       nullptr},
      {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", file); },
       "Fichier illisible : ce n'est pas un fichier ordinaire mais un périphérique", link_refused.c_str()},
      {"a sparse file of 2 Go", [&] { make_sparse(file, off_t{2} << 30); },
       "Fichier illisible : fichier trop volumineux (2048 Mo), au-delà de la limite de 128 Mo", nullptr},
  };
  for (const Case& c : cases) {
    fs::remove(file);
    c.make();
    // The start synchronises with the folder before the first call.
    DriverRun run = bounded_run(dir / "data",
                                "{\"cmd\":\"list_sessions\",\"args\":{}}\n"
                                "{\"cmd\":\"sync_shared\",\"args\":{}}\n"
                                R"({"cmd":"import_rules","args":{"path":)" + json_text(file.string()) + "}}\n",
                                c.what);
    ASSERT_EQ(run.answers.size(), 3u) << c.what;
    EXPECT_EQ(run.answers[0], R"({"ok":[]})") << c.what;
    EXPECT_EQ(error_of(run.answers[1]), c.sync_error ? c.sync_error : c.error) << c.what;
    EXPECT_EQ(error_of(run.answers[2]), c.error) << c.what;
  }
}

TEST(Hostile, ADataFolderNamedLikeAnSqliteUriKeepsItsData) {
  TempDir dir;
  // Only a relative name can begin with "file:": the driver runs from here.
  const fs::path back = fs::current_path();
  fs::current_path(dir.path());
  const fs::path data = "file:data?mode=memory";
  DriverRun first = run_driver(data, "{\"cmd\":\"create_sample_session\",\"args\":{}}\n");
  DriverRun second = run_driver(data, "{\"cmd\":\"list_sessions\",\"args\":{}}\n");
  fs::current_path(back);
  ASSERT_EQ(first.answers.size(), 1u);
  EXPECT_EQ(error_of(first.answers[0]), "");
  ASSERT_EQ(second.answers.size(), 1u);
  EXPECT_EQ(json::parse_value(second.answers[0])["ok"].size(), 1u) << second.answers[0];
  EXPECT_TRUE(fs::is_regular_file(dir / "file:data?mode=memory" / "tallo.db"));
}

// ---------------------------------------------------------------- ids

// Every process makes `calls` of one kind at once on the same data folder;
// gives the answers of all.
std::vector<std::string> concurrent_answers(const fs::path& data, const std::string& call, int processes,
                                            int calls) {
  std::string input;
  for (int i = 0; i < calls; ++i) input += call;
  std::vector<DriverRun> runs(static_cast<size_t>(processes));
  std::vector<std::thread> threads;
  for (auto& run : runs) threads.emplace_back([&] { run = run_driver(data, input); });
  for (auto& t : threads) t.join();
  std::vector<std::string> answers;
  for (const auto& run : runs) answers.insert(answers.end(), run.answers.begin(), run.answers.end());
  return answers;
}

TEST(Hostile, EveryOkOfConcurrentProcessesIsARecordThatExistsAfterwards) {
  TempDir dir;
  write_file(dir / "releve.csv", kStatementCsv);
  write_file(dir / "factures.csv", kInvoicesCsv);
  run_driver(dir / "data", "{\"cmd\":\"app_info\",\"args\":{}}\n");  // the database, made once

  std::set<std::string> created;
  for (const std::string& a : concurrent_answers(dir / "data", create_call(dir / "releve.csv", dir / "factures.csv"), 10, 10)) {
    json::Value v = json::parse_value(a);
    if (v.contains("ok")) {
      EXPECT_TRUE(created.insert(v["ok"]["session"]["id"].get<std::string>()).second);
    }
  }
  EXPECT_GE(created.size(), 90u) << "most calls should succeed";
  DriverRun listed = run_driver(dir / "data", "{\"cmd\":\"list_sessions\",\"args\":{}}\n");
  ASSERT_EQ(listed.answers.size(), 1u);
  std::set<std::string> stored;
  const json::Value sessions = json::parse_value(listed.answers[0])["ok"];
  for (const auto& s : sessions) stored.insert(s["id"].get<std::string>());
  EXPECT_EQ(stored, created);

  size_t added = 0;
  for (const std::string& a : concurrent_answers(
           dir / "data", R"({"cmd":"add_rule","args":{"kind":"none","pattern":"FRAIS","supplier":null}})" "\n", 10, 20))
    added += json::parse_value(a).contains("ok") ? 1 : 0;
  EXPECT_GE(added, 180u) << "most calls should succeed";
  DriverRun rules = run_driver(dir / "data", "{\"cmd\":\"list_sessions\",\"args\":{}}\n"
                                             R"({"cmd":"add_rule","args":{"kind":"none","pattern":"DERNIERE"}})" "\n");
  ASSERT_EQ(rules.answers.size(), 2u);
  // Every rule added, the seeded one and the last one.
  EXPECT_EQ(json::parse_value(rules.answers[1])["ok"]["rules"].size(), added + 2);
}

}  // namespace
}  // namespace tallo::app::testing
