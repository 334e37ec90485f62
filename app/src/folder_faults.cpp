// The French words of a refused start: who may write in a folder, or whose
// it is, and the command that mends it.
#include "folder_faults.hpp"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <string_view>

#include "launch_failure.hpp"
#include "tallo/utf8.hpp"

namespace tallo::app::detail {

namespace fs = std::filesystem;

namespace {

// `text` as one word of a shell command: as it is when nothing in it means
// anything to the shell, else between single quotes.
std::string shell_word(std::string_view text) {
  const auto plain = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("/._-+,:@%=").find(c) != std::string_view::npos;
  };
  bool all_plain = !text.empty();
  for (char c : text) all_plain = all_plain && plain(c);
  if (all_plain) return std::string(text);
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string shell_path(const fs::path& path) { return shell_word(utf8::to_valid(path.string())); }

// The account's or the group's name, else its number, as the commands take either.
std::string user_name(uid_t uid) {
  const passwd* pw = ::getpwuid(uid);
  return pw != nullptr ? std::string(pw->pw_name) : std::to_string(uid);
}
std::string group_name(gid_t gid) {
  const group* gr = ::getgrgid(gid);
  return gr != nullptr ? std::string(gr->gr_name) : std::to_string(gid);
}

// An access list entry's permissions without the write one, as setfacl
// writes them ("r-x").
std::string without_write(uint16_t perm) {
  return std::string(1, (perm & 4) != 0 ? 'r' : '-') + "-" + ((perm & 1) != 0 ? 'x' : '-');
}

// Sets one entry of the access list. -n keeps setfacl from widening the
// mask again, which would give back to the owning group the write that the
// mask takes from it.
std::string setfacl(const std::string& entry, const fs::path& folder) {
  return "setfacl -n -m " + shell_word(entry) + " " + shell_path(folder);
}

std::string in_quotes(const std::string& text) { return "\u00ab " + text + " \u00bb"; }

// Someone besides the user who may write in a folder, and the command that
// takes that right away: `whom` reads after "retirez le droit d'écriture".
struct Writer {
  std::string whom;
  std::string command;
};

// Each of `found`, in the order the text names them: everyone else through
// the mode, the owning group, the users and groups the access list names,
// whoever an unreadable list may let write.
std::vector<Writer> named_writers(const fs::path& folder, const store::OtherWriters& found) {
  std::vector<Writer> writers;
  if (found.others) writers.push_back({"aux autres utilisateurs", "chmod o-w " + shell_path(folder)});
  if (found.group) {
    writers.push_back({"au groupe " + in_quotes(group_name(*found.group)), "chmod g-w " + shell_path(folder)});
  }
  for (const store::OtherWriters::Listed& listed : found.listed) {
    const std::string name = listed.group ? group_name(listed.id) : user_name(listed.id);
    const std::string whom = listed.group ? "au groupe " : "\u00e0 l'utilisateur ";
    const std::string tag = listed.group ? "g:" : "u:";
    writers.push_back({whom + in_quotes(name) + " de sa liste d'acc\u00e8s",
                       setfacl(tag + name + ":" + without_write(listed.perm), folder)});
  }
  if (found.unreadable_list) {
    writers.push_back({"\u00e0 ceux que nomme sa liste d'acc\u00e8s, illisible", "setfacl -b " + shell_path(folder)});
  }
  return writers;
}

}  // namespace

std::string writers_fault(const fs::path& folder, const store::OtherWriters& found) {
  const std::vector<Writer> writers = named_writers(folder, found);
  std::string text = "le dossier " + quoted(folder) +
                     " peut \u00eatre modifi\u00e9 par un autre utilisateur : retirez le droit d'\u00e9criture ";
  for (size_t i = 0; i < writers.size(); ++i) {
    if (i > 0) text += i + 1 == writers.size() ? " et " : ", ";
    text += writers[i].whom + " (" + in_quotes(writers[i].command) + ")";
  }
  return text;
}

std::string owner_fault(const fs::path& path, uid_t owner, bool root_may_own) {
  const std::string me = user_name(::geteuid());
  return quoted(path) + " appartient \u00e0 un autre utilisateur (" + in_quotes(user_name(owner)) +
         ") alors qu'il doit \u00eatre \u00e0 vous (" + in_quotes(me) + ")" +
         (root_may_own ? " ou au superutilisateur" : "") + " : reprenez-le avec " +
         in_quotes("sudo chown " + shell_word(me) + " " + shell_path(path));
}

FatalStop refusal(const std::vector<std::string>& faults) {
  std::string text;
  for (const std::string& fault : faults) text += (text.empty() ? "" : " ; ") + fault;
  return launch_failure(text);
}

}  // namespace tallo::app::detail
