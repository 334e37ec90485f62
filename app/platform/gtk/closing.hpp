#pragma once
// How the window host closes. Every way to close (the title bar, a script's
// window.close() or a driver's end, SIGTERM/SIGINT/SIGHUP, the dialog after
// the page's second crash, the restart after an update) is one close
// request, and every request runs this one sequence: the commands already
// accepted are stored and the backup written before the program ends.
//
// The sequence's states, in the order they come; none comes back:
//
//   Open          No close asked for.
//   BackingUp     A close was asked for. The backup is queued on the command
//                 worker behind every command accepted before it, so it holds
//                 their work. Another request changes nothing, and a page
//                 process that ends from now on is not taken back up.
//   BackedUp      The worker has written the backup (or there was no store to
//                 back up) and posted the next step to the main loop. A
//                 driver's close, under automation, holds the main loop until
//                 here: the driver kills the program as soon as WebKit has
//                 answered it.
//   AwaitingPage  The answers of the commands drained above are on their way
//                 to the page; ending now would take it down before it has
//                 read them. The page handles its messages in order, so once
//                 it has answered a script sent after them it has had every
//                 answer (and run what it does with each). A hung or gone page
//                 must not hold the close: the first of the script's return,
//                 its failure or 3 s ends the wait.
//   Closed        The window is destroyed; its "destroy" ends the main loop.
//
// Transitions:
//   Open         -> BackingUp     request(), on the main loop
//   BackingUp    -> BackedUp      on the worker, once the backup is written
//   BackedUp     -> AwaitingPage  on the main loop, the page's process is up
//   BackedUp     -> Closed        on the main loop, the page's process is down
//   AwaitingPage -> Closed        the round trip ended (or failed), or 3 s
//
// Only BackingUp -> BackedUp is made off the main loop, so the state is read
// and written under a mutex. One fact comes from outside the sequence:
// whether the page's process is up (since a page committed, until the
// process ends), which decides between the two ways out of BackedUp. The
// round trip's cancellable and its 3 s timeout are what AwaitingPage holds.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <condition_variable>
#include <mutex>

#include "../end_signals.hpp"

namespace tallo::platform {

class WindowHost;

enum class CloseState { Open, BackingUp, BackedUp, AwaitingPage, Closed };

class CloseSequence {
 public:
  // `host` gives the worker, the store, the view and the window; under
  // `automation` a driver's close waits for the backup.
  CloseSequence(WindowHost& host, bool automation);
  ~CloseSequence();
  CloseSequence(const CloseSequence&) = delete;
  CloseSequence& operator=(const CloseSequence&) = delete;

  // The ways to close that come from the window, the view and the first end
  // signal, and the end of the main loop with the window.
  void connect(GtkWindow* window, WebKitWebView* view, const EndSignals& signals);
  // Open -> BackingUp; nothing in any later state.
  void request();
  // Whether a close was asked for (any state but Open).
  bool requested() const;

  // The page's process is up once a page commits, down when it ends.
  void page_committed() { page_running_ = true; }
  void page_ended() { page_running_ = false; }

  // Takes off what could still call the sequence back (the end signal's
  // watch, the round trip and its timeout). Idempotent; the host calls it
  // before the view goes.
  void stop();

 private:
  static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer self);
  static void on_view_close(WebKitWebView*, gpointer self);
  static void on_page_answered(GObject* view, GAsyncResult* result, gpointer self);
  static gboolean on_wait_over(gpointer self);
  static gboolean on_end_signal(gint fd, GIOCondition, gpointer self);

  void back_up();                     // BackingUp -> BackedUp, on the worker
  void wait_for_backup();             // holds the main loop until BackedUp
  void end_once_page_has_answers();   // BackedUp -> AwaitingPage or Closed
  void close_window();                // -> Closed

  WindowHost& host_;
  const bool automation_;
  mutable std::mutex mutex_;
  std::condition_variable backed_up_;
  CloseState state_ = CloseState::Open;
  bool page_running_ = false;  // main loop only
  GCancellable* page_wait_ = nullptr;
  guint page_wait_timeout_ = 0;
  const EndSignals* signals_ = nullptr;
  guint signal_watch_ = 0;
};

}  // namespace tallo::platform
