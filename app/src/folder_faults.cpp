// The French words of every refusal of the data folder: what is wrong with a
// folder or an entry, who may write in it or whose it is, and the command
// that mends it when the user may run one.
#include "folder_faults.hpp"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <string_view>

#include "launch_failure.hpp"
#include "shown_names.hpp"
#include "tallo/error.hpp"

namespace tallo::app::detail {

namespace fs = std::filesystem;

namespace {

std::string shell_path(const fs::path& path) { return shell_word(path.native()); }

// The account's or the group's name, else its number, as the commands take either.
std::string user_name(uid_t uid) {
  const passwd* pw = ::getpwuid(uid);
  return pw != nullptr ? std::string(pw->pw_name) : std::to_string(uid);
}
std::string group_name(gid_t gid) {
  const group* gr = ::getgrgid(gid);
  return gr != nullptr ? std::string(gr->gr_name) : std::to_string(gid);
}

std::string in_quotes(const std::string& text) { return "\u00ab " + text + " \u00bb"; }

// An account's name as the text shows it, between quotation marks.
std::string shown_user(uid_t uid) { return in_quotes(shown_name(user_name(uid))); }

// Where a user who may not mend a folder alone turns instead.
std::string elsewhere() {
  return "choisissez un autre emplacement pour vos donn\u00e9es (variable XDG_DATA_HOME)";
}

// An access list entry's permissions without the write one, as setfacl
// writes them ("r-x").
std::string without_write(uint16_t perm) {
  return std::string(1, (perm & 4) != 0 ? 'r' : '-') + "-" + ((perm & 1) != 0 ? 'x' : '-');
}

// Changes the access list of `folder` itself, never of what a link put in
// its place after the refusal leads to (-P).
std::string setfacl(const std::string& change, const fs::path& folder) {
  return "setfacl -P " + change + " " + shell_path(folder);
}

// Sets one entry of the access list. -n keeps setfacl from widening the
// mask again, which would give back to the owning group the write that the
// mask takes from it.
std::string setfacl_entry(const std::string& entry, const fs::path& folder) {
  return setfacl("-n -m " + shell_word(entry), folder);
}

// Someone besides the user who may write in a folder, and the command that
// takes that right away: `whom` reads after "le droit d'écriture".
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
    const std::string name = group_name(*found.group);
    writers.push_back({"au groupe " + in_quotes(shown_name(name)), "chmod g-w " + shell_path(folder)});
  }
  for (const store::OtherWriters::Listed& listed : found.listed) {
    const std::string name = listed.group ? group_name(listed.id) : user_name(listed.id);
    const std::string whom = listed.group ? "au groupe " : "\u00e0 l'utilisateur ";
    const std::string tag = listed.group ? "g:" : "u:";
    writers.push_back({whom + in_quotes(shown_name(name)) + " de sa liste d'acc\u00e8s",
                       setfacl_entry(tag + name + ":" + without_write(listed.perm), folder)});
  }
  if (found.unreadable_list) {
    writers.push_back({"\u00e0 ceux que nomme sa liste d'acc\u00e8s, illisible", setfacl("-b", folder)});
  }
  return writers;
}

// The writers one after the other, "a, b et c", each followed by its
// command when `with_commands`.
std::string writers_list(const std::vector<Writer>& writers, bool with_commands) {
  std::string text;
  for (size_t i = 0; i < writers.size(); ++i) {
    if (i > 0) text += i + 1 == writers.size() ? " et " : ", ";
    text += writers[i].whom;
    if (with_commands) text += " (" + in_quotes(writers[i].command) + ")";
  }
  return text;
}

}  // namespace

std::string writers_fault(const fs::path& folder, const struct stat& st, const store::OtherWriters& found) {
  const std::vector<Writer> writers = named_writers(folder, found);
  std::string text = "le dossier " + quoted(folder) + " peut \u00eatre modifi\u00e9 par un autre utilisateur : ";
  if (st.st_uid == ::geteuid()) return text + "retirez le droit d'\u00e9criture " + writers_list(writers, true);
  // Not the user's: a command of the user's would fail, and one run with
  // sudo would change a folder others rely on.
  text += "le droit d'\u00e9criture y est donn\u00e9 " + writers_list(writers, false) + " ; il appartient \u00e0 " +
          shown_user(st.st_uid);
  if ((st.st_mode & S_ISVTX) != 0) {
    return text + ", qui le partage avec tous : " + elsewhere();
  }
  return text + " : " + elsewhere() + " ou demandez \u00e0 " + shown_user(st.st_uid) + " de retirer ce droit";
}

std::string owner_fault(const fs::path& path, uid_t owner, bool root_may_own) {
  return quoted(path) + " appartient \u00e0 un autre utilisateur (" + shown_user(owner) +
         ") alors qu'il doit \u00eatre \u00e0 vous (" + shown_user(::geteuid()) + ")" +
         (root_may_own ? " ou au superutilisateur" : "") + " : " + elsewhere() + " ou adressez-vous \u00e0 " +
         shown_user(owner);
}

std::string uncreatable_fault(const fs::path& folder, int err, std::optional<uid_t> above_owner) {
  std::string text = "impossible de cr\u00e9er le dossier " + quoted(folder) + " : " + describe_errno(err);
  if (!above_owner) return text;
  return text + " ; le dossier " + quoted(folder.parent_path()) + " appartient \u00e0 " + shown_user(*above_owner) +
         " : " + elsewhere() + " ou adressez-vous \u00e0 " + shown_user(*above_owner);
}

std::string changed_fault(const fs::path& path) {
  return "le dossier " + quoted(path) + " a \u00e9t\u00e9 chang\u00e9 pendant le lancement";
}

std::string entry_owner_fault(const fs::path& path, const struct stat& st) {
  if (!S_ISLNK(st.st_mode)) return owner_fault(path, st.st_uid, false);
  // rm removes the link itself, never what it leads to; the data folder is
  // the user's alone by now, so nothing can be put in the link's place.
  return quoted(path) + " appartient \u00e0 un autre utilisateur (" + shown_user(st.st_uid) +
         ") : ce lien n'est pas le v\u00f4tre, supprimez-le (" + in_quotes("rm " + shell_path(path)) + ")";
}

std::string leads_to_theirs_fault(const fs::path& path, const struct stat& target_st) {
  const char* what = S_ISDIR(target_st.st_mode) ? "dossier" : "fichier";
  return quoted(path) + " m\u00e8ne \u00e0 un " + what + " d'un autre utilisateur (" + shown_user(target_st.st_uid) +
         ")";
}

std::string not_a_folder_fault(const fs::path& path, bool through_link) {
  return quoted(path) + (through_link ? " m\u00e8ne \u00e0 un fichier, pas \u00e0 un dossier" : " n'est pas un dossier");
}

FatalStop refusal(const std::vector<std::string>& faults) {
  std::string text;
  for (const std::string& fault : faults) text += (text.empty() ? "" : " ; ") + fault;
  return launch_failure(text);
}

}  // namespace tallo::app::detail
