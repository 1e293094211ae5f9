// The application: one UI thread's event loop over a terminal, a stack of screens, timers,
// notifications, and worker threads in named groups that hand their results back with
// run_on_ui().
//
// The loop (run(), or step() in tests) waits with poll() on the terminal, the timers and a
// wake-up pipe; decodes input into events; dispatches them (priority bindings of the focus chain,
// the screen and the app; then the focused widget and up its parents, each one's bindings before
// its on_key; then the screen's and the app's bindings; under a modal screen the app's non-priority
// bindings are not looked up); runs the calls queued by workers; calls before_frame(); and when
// anything is dirty lays out, paints a fresh frame, diffs it against the last and writes it in one
// write().
//
// Threads: everything here is for the UI thread except run_on_ui(), post(), and the Worker
// objects, which any thread may use. The destructor cancels every worker, releases every
// run_on_ui() waiter and joins the worker threads.
#pragma once

#include <algorithm>
#include <any>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tui/canvas.h"
#include "tui/clock.h"
#include "tui/input.h"
#include "tui/palette.h"
#include "tui/screen.h"
#include "tui/style.h"
#include "tui/term.h"
#include "tui/toast.h"
#include "tui/widget.h"
#include "tui/worker.h"

namespace vantrel::tui {

using TimerId = uint64_t;

struct AppOptions {
  // How long a lone ESC waits for the rest of a sequence before it is the Escape key.
  Duration escape_timeout = std::chrono::milliseconds(50);
  // The most notifications shown at once (the oldest go first).
  size_t max_toasts = 4;
};

class App {
 public:
  // The app on a terminal; clock drives the timers and the escape timeout (FakeClock in tests).
  explicit App(Terminal& terminal, Clock* clock = nullptr, AppOptions options = {});
  virtual ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Hooks for a subclass.
  virtual void on_mount() {}                                // once, before the first frame
  virtual void on_resize(int /*width*/, int /*height*/) {}  // once at the start, after each resize
  // Once per iteration, just before the frame is painted (whether or not anything is dirty): the
  // place to rebuild what the handlers of this iteration marked as changed.
  virtual void before_frame() {}
  // A worker's body threw: by default an error notification "{what}".
  virtual void on_worker_error(const std::string& group, std::exception_ptr error);

  // --- The loop.
  // Starts the terminal, runs until exit() and stops the terminal (also when an exception leaves
  // it). Returns the code given to exit().
  int run();
  // One iteration without waiting: input available now, due timers, the escape timeout, queued
  // calls, and a frame when anything is dirty. Mounts on the first call. For tests.
  void step();
  // Waits (poll, at most `limit`) for input, a timer or a wake-up, then step(). For tests that
  // wait for a worker.
  void step_wait(Duration limit);
  // Asks the loop to end after this iteration; from then on run_on_ui() returns false at once and
  // every waiter is released. UI thread.
  void exit(int code = 0);
  bool exiting() const;
  // Ends the loop as exit() does, cancels every worker and joins its thread: for the destructor
  // of a subclass whose members the workers use. UI thread.
  void join_workers();

  // --- Screens.
  // The base screen (created with the app) and the top of the stack.
  Screen& base_screen() { return *screens_.front(); }
  Screen& screen() { return *screens_.back(); }
  // Pushes a screen; on_result gets what it is dismissed with (std::any, empty for Escape).
  Screen& push_screen(std::unique_ptr<Screen> screen, std::function<void(std::any)> on_result = {});
  // Dismisses the top screen (not the base one) with result.
  void pop_screen(std::any result = {});
  size_t screen_count() const { return screens_.size(); }

  // --- Focus. When the focused widget is removed or hidden, the focus goes, after the event, to
  // the first focusable widget of its screen.
  Widget* focused() { return screen().focused_; }
  void set_focus(Widget* widget);
  void focus_next();
  void focus_previous();

  // --- Bindings of the app (looked up last, or first when priority).
  Binding& bind(std::string_view keys, std::function<void()> action, std::string label = {},
                Shown shown = Shown::no, Priority priority = Priority::no);
  // The bindings that act now, one per key, for the footer: the focus chain's from the focused
  // widget out to the screen, then the app's, each in the order declared. Where two bind the same
  // key, the one looked up first wins, except that an unlabelled binding never hides a labelled
  // one (a field that takes an app's key for the same action leaves the app's hint shown).
  std::vector<const Binding*> active_bindings();

  // --- Timers (UI thread; they fire in step()).
  TimerId set_timer(Duration after, std::function<void()> fn);
  TimerId set_interval(Duration every, std::function<void()> fn);
  void cancel_timer(TimerId id);

  // --- Calls across threads.
  // From a worker: runs fn on the UI thread and returns true once it has run; returns false at
  // once, without running fn, when the app is exiting (also when it starts exiting while this
  // waits). On the UI thread it runs fn at once.
  bool run_on_ui(std::function<void()> fn);
  // Any thread: queues fn for the UI thread without waiting; dropped when exiting.
  void post(std::function<void()> fn);
  // UI thread: runs fn after the next frame is written.
  void after_refresh(std::function<void()> fn);

  // --- Workers.
  // Starts body on a new thread in group. Exclusive::yes cancels the running workers of the group
  // first. An exception from body goes to on_worker_error on the UI thread. From a worker thread
  // the start is handed to the UI thread (the worker returned starts there, unless exiting).
  std::shared_ptr<Worker> run_worker(std::string group, std::function<void(Worker&)> body,
                                     Exclusive exclusive = Exclusive::no);
  // The workers of group still running.
  size_t running_workers(const std::string& group);

  // --- Notifications and terminal extras.
  void notify(std::string message, std::string title = {},
              Severity severity = Severity::information,
              Duration timeout = std::chrono::seconds(5));
  std::vector<const Toast*> toasts() const;
  void bell();
  // Puts text on the system clipboard through OSC 52.
  void copy_to_clipboard(std::string_view text);
  // The desktop notification sequence ESC ] 9 ; text BEL (control characters in text dropped).
  void desktop_notify(std::string_view text);

  // --- Looks.
  Stylesheet& stylesheet() { return sheet_; }
  void set_theme(Theme theme);
  Theme theme() const { return sheet_.theme(); }

  // --- The command palette (Ctrl+P opens it once a provider is set).
  void set_command_provider(std::shared_ptr<Provider> provider, PaletteOptions options = {});
  void open_palette();

  // --- State for tests and widgets.
  TermSize size() const { return size_; }
  // The last frame painted.
  const Canvas& frame() const { return frame_; }
  // Requests a frame at the next iteration that paints every cell again (widgets that change
  // call their own refresh(), which repaints only the rows they cover).
  void refresh() {
    dirty_ = true;
    full_ = true;
  }
  // Asks for a frame at the next iteration without marking any cell (before_frame() then paints
  // what it rebuilds).
  void schedule_frame() { dirty_ = true; }
  // Forgets what the terminal shows: the next frame clears it and writes every cell.
  void redraw() {
    have_frame_ = false;
    refresh();
  }
  Clock& clock() { return *clock_; }
  Terminal& terminal() { return term_; }
  // Whether the terminal separates Ctrl+I from Tab (it answered the keyboard-protocol query).
  bool keys_disambiguated() const { return disambiguated_; }
  // Dispatches one event as if the terminal had sent it (UI thread).
  void dispatch(const Event& event);
  // Library use.
  void defer_destroy(std::unique_ptr<Widget> widget);
  void focus_lost(Screen& screen);
  uint64_t style_epoch() const { return style_epoch_ + sheet_.generation(); }
  // Looks may have changed anywhere: every cell is painted again.
  void styles_changed() {
    ++style_epoch_;
    refresh();
  }
  // The look of the widgets inside r may have changed (a class came or went).
  void styles_changed(Rect r) {
    ++style_epoch_;
    add_damage(r);
  }
  // The cells of r must be painted again at the next frame (whole rows are).
  void add_damage(Rect r) {
    dirty_ = true;
    if (r.h <= 0) return;
    damage_top_ = std::min(damage_top_, r.y);
    damage_bottom_ = std::max(damage_bottom_, r.bottom());
  }

 private:
  struct Timer {
    TimePoint due;
    Duration every{};
    bool repeat = false;
    std::function<void()> fn;
  };
  struct Call;
  void mount_once();
  void handle_key(const KeyEvent& key);
  void handle_mouse(const MouseEvent& mouse);
  bool run_bindings(const std::vector<Binding>& bindings, const KeyEvent& key, bool priority_only);
  void run_timers();
  void run_calls();
  void reap_workers(bool all);
  void start_worker(const std::shared_ptr<Worker>& worker, std::function<void(Worker&)> body,
                    Exclusive exclusive);
  void paint_frame();
  void finish_event();
  void wake();
  void release_waiters();
  void resize_to(TermSize size);

  Terminal& term_;
  std::unique_ptr<Clock> own_clock_;
  Clock* clock_;
  AppOptions options_;
  Stylesheet sheet_;
  uint64_t style_epoch_ = 0;
  std::vector<std::unique_ptr<Screen>> screens_;
  std::vector<std::unique_ptr<Widget>> graveyard_;
  std::vector<std::pair<std::unique_ptr<Screen>, std::any>> dismissed_;
  std::unique_ptr<Widget> toast_rack_;
  std::vector<Binding> bindings_;
  std::map<TimerId, Timer> timers_;
  TimerId next_timer_ = 1;
  std::vector<std::function<void()>> after_refresh_;
  std::shared_ptr<Provider> provider_;
  PaletteOptions palette_options_;

  Decoder decoder_;
  TimePoint held_since_{};
  bool disambiguated_ = false;
  bool refocus_ = false;  // the focused widget went: focus the first focusable after the event
  bool mounted_ = false, dirty_ = true, full_ = true;
  int damage_top_ = INT_MAX, damage_bottom_ = INT_MIN;  // rows to paint when not full_
  uint64_t painted_generation_ = 0;                     // of the stylesheet, last frame
  int exit_code_ = 0;
  TermSize size_;
  Canvas frame_, next_;
  bool have_frame_ = false;
  std::string out_;
  std::string extra_out_;  // bell, clipboard and notification sequences, sent with the frame

  // Shared with workers, under mu_.
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool exiting_ = false;
  std::deque<std::shared_ptr<Call>> calls_;
  struct Running {
    std::shared_ptr<Worker> worker;
    std::thread thread;
  };
  std::vector<Running> workers_;
  std::thread::id ui_thread_;
  int wake_[2] = {-1, -1};
};

}  // namespace vantrel::tui
