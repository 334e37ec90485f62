// File choosers and message boxes for the page, each answered when the user
// closes it; the page goes on meanwhile.
#include <deque>
#include <filesystem>

#include "host.hpp"
#include "tallo/json.hpp"
#include "tallo/path_text.hpp"

namespace tallo::platform {

namespace {

// Answers queued by the test hook, taken by the next open/save calls.
std::deque<json::Node>& queued_answers() {
  // One queue for the whole program, built on the first call: queue_dialog_answers fills it and
  // answer_from_queue empties it.
  static std::deque<json::Node> answers;
  return answers;
}

// A missing key and a value that is not a string both give "", so callers test only for empty.
std::string text_arg(const json::Node& args, std::string_view key) {
  const json::Node* n = json::find_member(args, key);
  return n != nullptr && n->is_string() ? n->text : std::string();
}

// Only a JSON true counts; a missing key, the number 1 or the string "true" all give false.
bool flag_arg(const json::Node& args, std::string_view key) {
  const json::Node* n = json::find_member(args, key);
  return n != nullptr && n->kind == json::Node::Kind::Bool && n->boolean;
}

// "xlsx" -> "*.[xX][lL][sS][xX]": extensions match whatever their case.
std::string pattern_of(std::string_view ext) {
  std::string p = "*.";
  for (char c : ext) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalpha(u)) {
      p += '[';
      p += static_cast<char>(std::tolower(u));
      p += static_cast<char>(std::toupper(u));
      p += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      // In brackets a glob character stands for itself: "a*" gives "*.[aA][*]", which matches a
      // name ending in ".a*" and not ".abc".
      p += '[';
      p += c;
      p += ']';
    } else {
      p += c;
    }
  }
  return p;
}

// Each entry with an "extensions" array becomes one filter of the chooser; an entry without one is
// skipped, and with no "filters" array the chooser gets none.
void add_filters(GtkFileChooser* chooser, const json::Node& args) {
  const json::Node* filters = json::find_member(args, "filters");
  if (filters == nullptr || !filters->is_array()) return;
  for (const json::Node& f : filters->items) {
    const json::Node* exts = json::find_member(f, "extensions");
    if (exts == nullptr || !exts->is_array()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, text_arg(f, "name").c_str());
    for (const json::Node& e : exts->items) {
      // A lone "*" must stay as it is, since pattern_of would make it "*.[*]", which matches only
      // names ending in ".*". The string pattern_of returns lives until the call is over, so its
      // c_str() holds that long.
      if (e.is_string()) gtk_file_filter_add_pattern(filter, e.text == "*" ? "*" : pattern_of(e.text).c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

// Gives a queued answer the shape a real chooser's answer has: a string, an array of strings, or
// null for whatever else was queued. Entries that are not strings drop out, so ["a", 3, "b"] is
// written as ["a","b"].
void write_path_answer(std::string& out, const json::Node& answer) {
  if (answer.is_string()) {
    json::write_string(out, answer.text);
  } else if (answer.is_array()) {
    out += '[';
    bool first = true;
    for (const json::Node& p : answer.items) {
      if (!p.is_string()) continue;
      // The comma follows what was written, not the index: a skipped first entry must not leave a
      // leading comma.
      if (!first) out += ',';
      first = false;
      json::write_string(out, p.text);
    }
    out += ']';
  } else {
    out += "null";
  }
}

// A chosen path as the page holds it: its bytes, not always UTF-8, in the
// text form the commands read back (path_text.hpp).
void write_chosen_path(std::string& out, const char* path) { json::write_string(out, path_text::escape(path)); }

// True means the reply is already resolved and the caller must return without a dialog; false
// leaves the reply untouched for the real one.
bool answer_from_queue(app::Reply& reply) {
  auto& q = queued_answers();
  if (q.empty()) return false;
  std::string out;
  // Written out before the pop, which destroys the node that front() refers to.
  write_path_answer(out, q.front());
  q.pop_front();
  reply.resolve(out);
  return true;
}

// What a chooser needs once the function that opened it has returned. run_chooser allocates it and
// on_chooser_response, its last user, deletes it.
struct Pending {
  GtkFileChooserNative* dialog;
  app::Reply reply;
  bool multiple;
};

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  std::string out;
  // Cancelling or closing the chooser comes here as well, and the page hears null.
  if (response != GTK_RESPONSE_ACCEPT) {
    out = "null";
  } else if (pending->multiple) {
    // The list and its strings belong to the caller, hence the full free below once they are
    // written out.
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    out = "[";
    for (GSList* f = files; f != nullptr; f = f->next) {
      if (f != files) out += ',';
      write_chosen_path(out, static_cast<const char*>(f->data));
    }
    out += ']';
    g_slist_free_full(files, g_free);
  } else {
    gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    // GTK gives no name when the choice has no local path; the page then gets null, as after a
    // cancel.
    if (name != nullptr) {
      write_chosen_path(out, name);
      g_free(name);
    } else {
      out = "null";
    }
  }
  pending->reply.resolve(out);
  // A native chooser is no widget and is released by dropping the reference its creation gave. The
  // reply is resolved first, since it lives in the struct deleted next.
  g_object_unref(pending->dialog);
  delete pending;
}

// Returns as soon as the chooser is shown; the reply waits in the Pending until the response
// signal.
void run_chooser(GtkFileChooserNative* dialog, app::Reply reply, bool multiple) {
  auto* pending = new Pending{dialog, std::move(reply), multiple};
  g_signal_connect(dialog, "response", G_CALLBACK(&on_chooser_response), pending);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace

// Answers are taken in the order queued, one a call, and open and save share them: after ["/a",
// null] the first call gets "/a" and the second null.
void queue_dialog_answers(const json::Node& answers) {
  for (const json::Node& a : answers.items) queued_answers().push_back(a);
}

void dialog_open(WindowHost& host, const json::Node& args, app::Reply reply) {
  if (answer_from_queue(reply)) return;
  const bool directory = flag_arg(args, "directory");
  const bool multiple = flag_arg(args, "multiple");
  std::string title = text_arg(args, "title");
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title.empty() ? (directory ? "Choisir un dossier" : "Ouvrir") : title.c_str(), host.window(),
      directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
      directory ? "_Choisir" : "_Ouvrir", "_Annuler");
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), multiple ? TRUE : FALSE);
  // Only local files can be turned into the file names the response handler asks for.
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  std::string dir = text_arg(args, "defaultPath");
  // A folder chooser left to itself opens on "Recent", where a typed path does nothing and
  // "Choisir" stays greyed until a real place is clicked: it starts in the given folder when
  // that is one (it may be on a network that is gone), else in the home folder.
  if (directory && !g_file_test(dir.c_str(), G_FILE_TEST_IS_DIR)) dir = g_get_home_dir();
  if (!dir.empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), dir.c_str());
  add_filters(GTK_FILE_CHOOSER(dialog), args);
  // With `multiple` the answer is an array even for a single file.
  run_chooser(dialog, std::move(reply), multiple);
}

void dialog_save(WindowHost& host, const json::Node& args, app::Reply reply) {
  if (answer_from_queue(reply)) return;
  std::string title = text_arg(args, "title");
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title.empty() ? "Enregistrer" : title.c_str(),
                                                             host.window(), GTK_FILE_CHOOSER_ACTION_SAVE,
                                                             "_Enregistrer", "_Annuler");
  // GTK itself asks before an existing file is accepted, so the page gets the path only after the
  // user agreed.
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  // "/home/a/list.xlsx" opens the folder "/home/a" with "list.xlsx" as the name; a bare
  // "list.xlsx" sets the name alone and leaves the folder to GTK.
  if (std::string def = text_arg(args, "defaultPath"); !def.empty()) {
    std::filesystem::path p(def);
    if (p.has_parent_path()) {
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), p.parent_path().c_str());
    }
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), p.filename().c_str());
  }
  add_filters(GTK_FILE_CHOOSER(dialog), args);
  run_chooser(dialog, std::move(reply), false);
}

void dialog_message(WindowHost& host, const json::Node& args, app::Reply reply) {
  const std::string kind = text_arg(args, "kind");
  // An unknown or missing kind shows as plain information.
  const GtkMessageType type = kind == "error"     ? GTK_MESSAGE_ERROR
                              : kind == "warning" ? GTK_MESSAGE_WARNING
                                                  : GTK_MESSAGE_INFO;
  // The message goes in through "%s", so a percent sign in it is shown and not read as a format.
  GtkWidget* dialog = gtk_message_dialog_new(host.window(), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                                             GTK_BUTTONS_NONE, "%s", text_arg(args, "message").c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), "OK", GTK_RESPONSE_OK);
  const std::string title = text_arg(args, "title");
  gtk_window_set_title(GTK_WINDOW(dialog), title.empty() ? "Tallimo" : title.c_str());
  // The handler runs after this function has returned, so the reply moves to the heap and the
  // handler deletes it.
  auto* pending = new app::Reply(std::move(reply));
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint, gpointer p) {
                     auto* r = static_cast<app::Reply*>(p);
                     // Whatever closes the box, the button or the window's own close, the answer
                     // is the same null.
                     r->resolve("null");
                     delete r;
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   pending);
  gtk_widget_show(dialog);
}

}  // namespace tallo::platform
