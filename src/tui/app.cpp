/*
 * Runs a terminal user interface on one thread: each step reads input, sends events to widgets,
 * fires timers, runs calls queued by other threads, reaps workers and paints what changed. Keys
 * and pastes climb from the focused widget to its screen, mouse events from the widget under the
 * pointer. Workers reach the interface through post() or run_on_ui(), which share a locked queue
 * and a wake-up pipe with the loop; the other state is unlocked and belongs to the interface
 * thread. Closed screens and removed widgets are parked and destroyed in finish_event(), so
 * handlers may close what they run in.
 */
#include "tui/app.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "tui/containers.h"
#include "tui/render.h"

namespace vantrel::tui {

// A unit of work from run_on_ui() or post(). mu_ guards running and done. It is held by shared_ptr
// because a waiting caller may give up on exit while the queue still has the entry.
struct App::Call {
  std::function<void()> fn;
  bool running = false, done = false;
};

namespace {

// Turns three bytes into four characters and pads a short tail with "=": "Ma" becomes "TWE=" and
// "M" becomes "TQ==". The casts to unsigned char keep bytes above 0x7f from being sign-extended
// into their neighbours' bits.
std::string base64(std::string_view in) {
  static constexpr char T[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    uint32_t v = (uint32_t{static_cast<unsigned char>(in[i])} << 16) |
                 (uint32_t{static_cast<unsigned char>(in[i + 1])} << 8) |
                 static_cast<unsigned char>(in[i + 2]);
    out += T[v >> 18];
    out += T[(v >> 12) & 63];
    out += T[(v >> 6) & 63];
    out += T[v & 63];
  }
  if (i < in.size()) {
    uint32_t v = uint32_t{static_cast<unsigned char>(in[i])} << 16;
    if (i + 1 < in.size()) v |= uint32_t{static_cast<unsigned char>(in[i + 1])} << 8;
    out += T[v >> 18];
    out += T[(v >> 12) & 63];
    out += i + 1 < in.size() ? T[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Text for an OSC payload: control characters (C0, DEL and C1) dropped, so it cannot end the
// sequence early or start another.
std::string osc_safe(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7f) continue;
    // In UTF-8 the C1 controls are c2 80 to c2 9f. They are matched as a pair because bytes 80 to
    // 9f also occur inside ordinary characters, such as e2 80 99 for a curly apostrophe, which
    // must survive.
    if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(s[i + 1]) < 0xa0) {
      ++i;
      continue;
    }
    out += static_cast<char>(c);
  }
  return out;
}

// Walks depth first with a parent ahead of its children, which makes this the Tab order. A widget
// that is not displayed hides its whole subtree. The pointers hold only until the widget tree
// changes.
void collect_focusable(Widget& w, std::vector<Widget*>& out) {
  if (!w.displayed()) return;
  if (w.focusable()) out.push_back(&w);
  for (auto& c : w.children()) collect_focusable(*c, out);
}

// Where a rule has two styles, the first suits a dark background and the second a light one; keep
// that order.
void default_styles(Stylesheet& s) {
  s.add("Screen", "#e6e6e1 on #101010", "#1a1a1a on #f6f6f2");
  s.add("Input", "on #1c1c1a", "on #e9e9e3");
  s.add("Input::placeholder", "#6f6f68", "#8a8a82");
  s.add("Input::cursor", "reverse");
  s.add("Input:disabled", "dim");
  s.add("ListView ListItem.-highlight", "on #1f1f1c", "on #e3e3dc");
  s.add("ListView:focus ListItem.-highlight", "on #2a2a26", "on #d6d6cf");
  s.add("OptionList::highlight", "on #1f1f1c", "on #e3e3dc");
  s.add("OptionList::highlight-focus", "on #2a2a26", "on #d6d6cf");
  s.add("OptionList::disabled", "dim");
  s.add("OptionList::match", "bold underline");
  s.add("OptionList::help", "dim");
  s.add("Button", "#e6e6e1 on #2a2a28", "#1a1a1a on #dcdcd5");
  s.add("Button.-primary", "#ffffff on #2f5fd0");
  s.add("Button.-success", "#0e0e0d on #4cc38a");
  s.add("Button.-warning", "#0e0e0d on #d9a441");
  s.add("Button.-error", "#ffffff on #e5534b");
  s.add("Button::focus", "bold underline");
  s.add("Button:disabled", "dim");
  s.add("Collapsible::title-focus", "on #1f1f1c", "on #e3e3dc");
  s.add("Footer", "#8d8d84 on #0a0a09", "#555555 on #ebebe6");
  s.add("Footer::key", "bold #e6e6e1", "bold #111111");
  s.add("Toast", "#e6e6e1 on #1f1f1c border #4c8fd9", "#1a1a1a on #e3e3dc border #2f5fd0");
  s.add("Toast.-warning", "border #d9a441");
  s.add("Toast.-error", "border #e5534b");
  s.add("Toast::title", "bold");
  s.add("PalettePanel", "on #161615 border #5c5c55", "on #ffffff border #b0b0a8");
  s.add("Markdown::h1", "bold underline");
  s.add("Markdown::h2", "bold");
  s.add("Markdown::h3", "bold");
  s.add("Markdown::code", "#d9a441", "#8a5a00");
  s.add("Markdown::code-block", "#c8c8c0 on #1a1a18", "#2a2a2a on #ecece6");
  s.add("Markdown::quote", "#8d8d84", "#666666");
  s.add("Markdown::link", "underline");
  s.add("Markdown::table-border", "#5c5c55", "#b0b0a8");
  s.add("Markdown::bullet", "#8d8d84", "#666666");
}

}  // namespace

// Must run on the thread that will call run() or step(), since ui_thread_ is recorded here. A null
// clock is replaced by an owned SteadyClock. The base screen is made here and never popped, so
// screen() has one to return.
App::App(Terminal& terminal, Clock* clock, AppOptions options)
    : term_(terminal), clock_(clock), options_(options) {
  if (!clock_) {
    own_clock_ = std::make_unique<SteadyClock>();
    clock_ = own_clock_.get();
  }
  if (::pipe(wake_) != 0) throw std::runtime_error("cannot make the wake-up pipe");
  // Both ends are non-blocking: step() reads until the pipe is empty, and wake() must not stall on
  // a full one. FD_CLOEXEC keeps the pipe out of programs started by this process.
  for (int fd : wake_) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  ui_thread_ = std::this_thread::get_id();
  default_styles(sheet_);
  screens_.push_back(std::make_unique<Screen>());
  screens_.back()->set_app(this);
  toast_rack_ = std::make_unique<Vertical>("ToastRack");
  toast_rack_->set_app(this);
  size_ = term_.size();
}

// Workers are joined first because their threads use this object, its mutex and its pipe. The pipe
// is closed last, once nothing can call wake() any more.
App::~App() {
  join_workers();
  // Widgets may refer to each other in destructors: the top screens go first.
  while (screens_.size() > 1) screens_.pop_back();
  graveyard_.clear();
  dismissed_.clear();
  for (int fd : wake_)
    if (fd >= 0) ::close(fd);
}

// start_worker() posts this to the interface thread, where notify() may be used. Rethrowing is the
// way to get at the type behind an exception_ptr; the worker's group becomes the toast's title.
void App::on_worker_error(const std::string& group, std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    notify(e.what(), group, Severity::error);
  } catch (...) {
    notify("unknown failure", group, Severity::error);
  }
}

bool App::exiting() const {
  std::lock_guard<std::mutex> lock(mu_);
  return exiting_;
}

// Call it on the interface thread, as it walks workers_. The flag is set under mu_ so that a
// thread in run_on_ui() cannot miss it between its test and its sleep. Workers are only asked to
// stop here; join_workers() waits for them.
void App::exit(int code) {
  exit_code_ = code;
  {
    std::lock_guard<std::mutex> lock(mu_);
    exiting_ = true;
  }
  cv_.notify_all();
  for (auto& r : workers_) r.worker->cancel();
}

// The flag and the notification come before the joins: a worker blocked in run_on_ui() would
// otherwise wait for this thread while this thread waits for it. A worker that ignores its
// cancellation holds this up until it ends. A second call finds no workers left.
void App::join_workers() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    exiting_ = true;
  }
  cv_.notify_all();
  for (auto& r : workers_) r.worker->cancel();
  reap_workers(true);
}

void App::wake() {
  char b = 1;
  // The result can be ignored: if the pipe is full, unread bytes are already there to end the next
  // poll.
  [[maybe_unused]] ssize_t n = ::write(wake_[1], &b, 1);
}

void App::mount_once() {
  if (mounted_) return;
  // Set before on_mount(), so that a step taken from inside it does not mount again.
  mounted_ = true;
  size_ = term_.size();
  on_mount();
  on_resize(size_.width, size_.height);
  // Focuses the first widget only when on_mount() and on_resize() have not chosen one.
  if (!screen().focused_) {
    std::vector<Widget*> f;
    collect_focusable(screen(), f);
    if (!f.empty()) set_focus(f.front());
  }
  finish_event();
}

int App::run() {
  // Restores the terminal on every way out, including an exception from a handler.
  struct Guard {
    Terminal& t;
    ~Guard() { t.stop(); }
  } guard{term_};
  term_.start();
  size_ = term_.size();
  have_frame_ = false;
  while (true) {
    step();
    if (exiting()) break;
    // Wait for input, a resize, a wake-up, the next timer or the escape timeout.
    TimePoint now = clock_->now();
    int timeout = -1;
    // Keeps the shortest wait. Rounding up matters: with 0.4 ms left, a timeout of 0 would spin
    // until the timer is due. Overdue times give 0, and waits over 60 seconds are cut, which costs
    // one idle turn. With nothing to consider the timeout stays -1 and poll waits for a
    // descriptor.
    auto consider = [&](TimePoint due) {
      auto ms = std::chrono::ceil<std::chrono::milliseconds>(due - now).count();
      int t = static_cast<int>(std::clamp<long long>(ms, 0, 60000));
      timeout = timeout < 0 ? t : std::min(timeout, t);
    };
    for (auto& [id, t] : timers_) consider(t.due);
    if (decoder_.pending()) consider(held_since_ + options_.escape_timeout);
    // Callbacks run at the end of a paint can ask for another frame; that must not wait for input.
    if (!after_refresh_.empty() || dirty_) timeout = 0;
    // A negative descriptor from the terminal means there is none to watch. The outcome of poll is
    // not examined, because step() asks each source itself.
    pollfd fds[3];
    nfds_t n = 0;
    fds[n++] = {wake_[0], POLLIN, 0};
    if (term_.poll_fd() >= 0) fds[n++] = {term_.poll_fd(), POLLIN, 0};
    if (term_.resize_fd() >= 0) fds[n++] = {term_.resize_fd(), POLLIN, 0};
    ::poll(fds, n, timeout);
  }
  // Shows what the last step changed before the guard stops the terminal.
  paint_frame();
  return exit_code_;
}

// One bounded wait followed by one step. Timers do not shorten the wait, so one that falls due
// during it fires only afterwards.
void App::step_wait(Duration limit) {
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(limit).count();
  pollfd fds[3];
  nfds_t n = 0;
  fds[n++] = {wake_[0], POLLIN, 0};
  if (term_.poll_fd() >= 0) fds[n++] = {term_.poll_fd(), POLLIN, 0};
  if (term_.resize_fd() >= 0) fds[n++] = {term_.resize_fd(), POLLIN, 0};
  ::poll(fds, n, static_cast<int>(std::clamp<long long>(ms, 0, 60000)));
  step();
}

void App::step() {
  mount_once();
  char drain[256];
  // Drained before the queue is looked at. A call queued later leaves a fresh byte, so the next
  // poll returns at once; draining after run_calls() could swallow the signal for a call not yet
  // run.
  while (::read(wake_[0], drain, sizeof drain) > 0) {
  }
  if (term_.take_resize()) resize_to(term_.size());
  std::vector<Event> events;
  char buf[4096];
  bool got = false;
  size_t n;
  while ((n = term_.read(buf, sizeof buf)) > 0) {
    decoder_.feed(std::string_view(buf, n), events);
    got = true;
  }
  TimePoint now = clock_->now();
  // An escape byte may be the Escape key or the start of a sequence, so the decoder holds it. Each
  // arrival of input restarts the wait, and the held bytes are released as they are only after
  // escape_timeout passes with nothing new.
  if (got && decoder_.pending()) held_since_ = now;
  if (!got && decoder_.pending() && now - held_since_ >= options_.escape_timeout)
    decoder_.flush(events);
  for (const Event& e : events) {
    dispatch(e);
    // Settled after every event, so the next one does not meet a closed screen or a lost focus.
    finish_event();
  }
  run_timers();
  run_calls();
  reap_workers(false);
  before_frame();
  finish_event();
  // Waiting extra output alone, such as a bell, also gets here, and then paint_frame() writes it
  // without laying anything out.
  if (dirty_ || !extra_out_.empty() || sheet_.generation() != painted_generation_) paint_frame();
}

void App::resize_to(TermSize size) {
  // An unchanged size still counts when there is no frame yet. Otherwise have_frame_ is cleared,
  // which forces a full repaint.
  if (size == size_ && have_frame_) return;
  size_ = size;
  have_frame_ = false;
  refresh();
  on_resize(size.width, size.height);
  finish_event();
}

void App::dispatch(const Event& event) {
  if (const auto* k = std::get_if<KeyEvent>(&event)) {
    handle_key(*k);
  } else if (const auto* m = std::get_if<MouseEvent>(&event)) {
    handle_mouse(*m);
  } else if (const auto* p = std::get_if<PasteEvent>(&event)) {
    // Offered to the focused widget and then to its parents until one takes it.
    for (Widget* w = focused(); w; w = w->parent())
      if (w->on_paste(p->text)) break;
  } else if (const auto* r = std::get_if<ResizeEvent>(&event)) {
    resize_to({r->width, r->height});
  } else if (std::holds_alternative<ProtocolEvent>(event)) {
    disambiguated_ = true;
  }
  dirty_ = true;
}

// Runs the first enabled match in declaration order. A disabled binding does not use up the key,
// so the search goes on; one without an action does, which silences the key.
bool App::run_bindings(const std::vector<Binding>& bindings, const KeyEvent& key,
                       bool priority_only) {
  for (const Binding& b : bindings) {
    if ((b.priority == Priority::yes) != priority_only) continue;
    bool hit = false;
    for (const KeySpec& k : b.keys) hit = hit || k.matches(key);
    if (!hit || (b.enabled && !b.enabled())) continue;
    std::function<void()> action = b.action;  // the binding may go away while it runs
    if (action) action();
    return true;
  }
  return false;
}

// Priority bindings come first, from the focused widget outwards and then the app's. Next each
// widget gets its plain bindings and then on_key() before its parent is asked. The app's plain
// bindings follow unless the screen is modal, and Tab moves the focus only if nobody wanted it.
// active_bindings() mirrors this order, so change both together.
void App::handle_key(const KeyEvent& k0) {
  KeyEvent key = k0;
  if (disambiguated_) key.legacy_tab = false;
  std::vector<Widget*> chain;
  for (Widget* w = focused(); w; w = w->parent()) chain.push_back(w);
  // With no focus, the screen itself still gets the key.
  if (chain.empty() || chain.back() != &screen()) chain.push_back(&screen());
  for (Widget* w : chain)
    if (run_bindings(w->bindings(), key, true)) return;
  if (run_bindings(bindings_, key, true)) return;
  for (Widget* w : chain) {
    if (run_bindings(w->bindings(), key, false)) return;
    if (w->on_key(key)) return;
  }
  if (!screen().modal() && run_bindings(bindings_, key, false)) return;
  if (key.key == Key::tab && key.mods == 0) {
    focus_next();
  } else if (key.key == Key::tab && key.mods == SHIFT) {
    focus_previous();
  }
}

void App::handle_mouse(const MouseEvent& m) {
  Point p{m.x, m.y};
  // Toasts are drawn on top and so are hit first. The rack's own empty area is no target and lets
  // the click through to the screen.
  Widget* target = toast_rack_->hit(p);
  if (target == toast_rack_.get()) target = nullptr;
  if (!target) target = screen().hit(p);
  if (!target) return;
  if (m.button == MouseButton::wheel_up || m.button == MouseButton::wheel_down) {
    int lines = m.button == MouseButton::wheel_up ? -3 : 3;
    // Each widget may handle the wheel itself or scroll by three lines; if it does neither, its
    // parent is tried.
    for (Widget* w = target; w; w = w->parent()) {
      if (w->on_mouse(m)) return;
      if (w->scroll_by(lines)) return;
    }
    return;
  }
  if (m.action == MouseAction::press && m.button == MouseButton::left) {
    // A press focuses the nearest focusable widget at or above the target. The screen test keeps
    // toasts, which lie outside the screen, from taking the focus.
    for (Widget* w = target; w; w = w->parent()) {
      if (w->focusable()) {
        if (w->screen() == &screen()) set_focus(w);
        break;
      }
    }
  }
  for (Widget* w = target; w; w = w->parent())
    if (w->on_mouse(m)) return;
}

// Null clears the focus. The new widget is stored before the callbacks run, so they already see
// it. It must belong to the top screen, which is not checked here.
void App::set_focus(Widget* widget) {
  Screen& s = screen();
  Widget* old = s.focused_;
  if (old == widget) return;
  s.focused_ = widget;
  if (old) old->on_focus_change(false);
  if (widget) widget->on_focus_change(true);
  styles_changed();
}

void App::focus_next() {
  std::vector<Widget*> f;
  collect_focusable(screen(), f);
  if (f.empty()) return;
  auto it = std::find(f.begin(), f.end(), focused());
  // Wraps around: after the last of a, b, c comes a. If the focused widget is not in the list, for
  // instance because it was hidden, the first one is taken; focus_previous() takes the last.
  set_focus(it == f.end() || it + 1 == f.end() ? f.front() : *(it + 1));
}

void App::focus_previous() {
  std::vector<Widget*> f;
  collect_focusable(screen(), f);
  if (f.empty()) return;
  auto it = std::find(f.begin(), f.end(), focused());
  set_focus(it == f.end() || it == f.begin() ? f.back() : *(it - 1));
}

Binding& App::bind(std::string_view keys, std::function<void()> action, std::string label,
                   Shown shown, Priority priority) {
  // The same parsing as a widget's bindings.
  Widget scratch;
  Binding b = scratch.bind(keys, std::move(action), std::move(label), shown, priority);
  // A binding with the same list of keys is replaced in place. Lists that merely overlap both
  // stay, and the earlier one wins in run_bindings(). The returned reference holds only until the
  // next bind(), which may move the vector.
  for (auto& old : bindings_) {
    if (old.keys == b.keys) {
      old = std::move(b);
      return old;
    }
  }
  bindings_.push_back(std::move(b));
  refresh();
  return bindings_.back();
}

// Returns pointers into the binding lists of the app and the focus chain, so use them before any
// binding or widget is added or removed.
std::vector<const Binding*> App::active_bindings() {
  std::vector<Widget*> chain;
  for (Widget* w = focused(); w; w = w->parent()) chain.push_back(w);
  if (chain.empty() || chain.back() != &screen()) chain.push_back(&screen());
  const bool app_plain = !screen().modal();

  // Which binding acts for each key, in the lookup order of handle_key().
  std::vector<const Binding*> acting;
  auto consider = [&](const Binding& b) {
    // The first binding for a list of keys wins, as it would for a key press. If it has no label,
    // a later labelled one for the same keys stands in, so that there is a text to show.
    for (const Binding*& o : acting) {
      if (o->keys != b.keys) continue;
      if (o->label.empty() && !b.label.empty()) o = &b;
      return;
    }
    acting.push_back(&b);
  };
  for (Widget* w : chain)
    for (const Binding& b : w->bindings())
      if (b.priority == Priority::yes) consider(b);
  for (const Binding& b : bindings_)
    if (b.priority == Priority::yes) consider(b);
  for (Widget* w : chain)
    for (const Binding& b : w->bindings())
      if (b.priority == Priority::no) consider(b);
  if (app_plain)
    for (const Binding& b : bindings_)
      if (b.priority == Priority::no) consider(b);

  // Listed in the order they were declared, the focus chain's first.
  std::vector<const Binding*> out;
  auto list = [&](const Binding& b) {
    if (std::find(acting.begin(), acting.end(), &b) != acting.end()) out.push_back(&b);
  };
  for (Widget* w : chain)
    for (const Binding& b : w->bindings()) list(b);
  for (const Binding& b : bindings_) list(b);
  return out;
}

TimerId App::set_timer(Duration after, std::function<void()> fn) {
  TimerId id = next_timer_++;
  timers_[id] = Timer{clock_->now() + after, {}, false, std::move(fn)};
  return id;
}

TimerId App::set_interval(Duration every, std::function<void()> fn) {
  TimerId id = next_timer_++;
  timers_[id] = Timer{clock_->now() + every, every, true, std::move(fn)};
  return id;
}

void App::cancel_timer(TimerId id) { timers_.erase(id); }

// The due timers are collected first and run by time, ties in order of creation. Timers set by a
// callback therefore wait for the next step, even with no delay.
void App::run_timers() {
  TimePoint now = clock_->now();
  std::vector<std::pair<TimePoint, TimerId>> due;
  for (auto& [id, t] : timers_)
    if (t.due <= now) due.emplace_back(t.due, id);
  std::sort(due.begin(), due.end());
  for (auto& [when, id] : due) {
    // Looked up again because an earlier callback may have cancelled it. The function is copied
    // since it may cancel its own timer while running.
    auto it = timers_.find(id);
    if (it == timers_.end()) continue;
    std::function<void()> fn = it->second.fn;
    if (it->second.repeat) {
      // Keeps the rhythm when slightly late and drops missed ticks when far behind. With a period
      // of 100, due at 1000: at 1050 the next is 1100, but at 1350 it is 1450 rather than a burst
      // of four.
      it->second.due += it->second.every;
      if (it->second.due <= now) it->second.due = now + it->second.every;
    } else {
      timers_.erase(it);
    }
    if (fn) fn();
    finish_event();
    dirty_ = true;
  }
}

// Runs fn and returns once it has finished; false means it did not run because the app is exiting.
// On the interface thread it is called directly, as waiting for the queue there would never end.
bool App::run_on_ui(std::function<void()> fn) {
  if (std::this_thread::get_id() == ui_thread_) {
    if (exiting()) return false;
    fn();
    return true;
  }
  auto call = std::make_shared<Call>();
  call->fn = std::move(fn);
  std::unique_lock<std::mutex> lock(mu_);
  if (exiting_) return false;
  calls_.push_back(call);
  lock.unlock();
  wake();
  lock.lock();
  // Exit ends the wait only for a call that has not begun. One already running is waited for,
  // since fn may refer to variables of the waiting caller.
  cv_.wait(lock, [&] { return call->done || (exiting_ && !call->running); });
  return call->done;
}

// Does not wait, and even on the interface thread fn runs later, from run_calls(). After exit the
// work is dropped silently.
void App::post(std::function<void()> fn) {
  auto call = std::make_shared<Call>();
  call->fn = std::move(fn);
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (exiting_) return;
    calls_.push_back(call);
  }
  wake();
}

// Runs until the queue is empty, including work queued meanwhile, so a call that always posts
// itself again would hold up the frame. The lock is released while fn runs, which lets fn post.
void App::run_calls() {
  while (true) {
    std::shared_ptr<Call> call;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (exiting_ || calls_.empty()) return;
      call = calls_.front();
      calls_.pop_front();
      call->running = true;
    }
    // Marks the call done even if fn throws, or the waiting thread would sleep on. It takes effect
    // after finish_event(), so the waiter finds screens and focus settled.
    struct Done {
      App& app;
      Call& call;
      ~Done() {
        {
          std::lock_guard<std::mutex> lock(app.mu_);
          call.running = false;
          call.done = true;
        }
        app.cv_.notify_all();
      }
    } done{*this, *call};
    call->fn();
    finish_event();
    dirty_ = true;
  }
}

void App::after_refresh(std::function<void()> fn) {
  after_refresh_.push_back(std::move(fn));
  dirty_ = true;
}

std::shared_ptr<Worker> App::run_worker(std::string group, std::function<void(Worker&)> body,
                                        Exclusive exclusive) {
  auto worker = std::make_shared<Worker>(std::move(group));
  if (std::this_thread::get_id() != ui_thread_) {
    // From a worker: the UI thread, which owns the list of workers, starts it.
    post([this, worker, body = std::move(body), exclusive]() mutable {
      start_worker(worker, std::move(body), exclusive);
    });
    return worker;
  }
  start_worker(worker, std::move(body), exclusive);
  return worker;
}

void App::start_worker(const std::shared_ptr<Worker>& worker, std::function<void(Worker&)> body,
                       Exclusive exclusive) {
  reap_workers(false);
  // Cancelling is a request, so an older worker of the group may still be running beside the new
  // one for a while.
  if (exclusive == Exclusive::yes) {
    for (auto& r : workers_)
      if (r.worker->group() == worker->group() && !r.worker->finished()) r.worker->cancel();
  }
  if (exiting()) {
    worker->cancel();
    worker->finished_ = true;
    return;
  }
  // Nothing may escape the body, because an exception leaving a thread ends the program. The error
  // is posted before finished_ is set, and the final wake() lets the next step join the thread.
  std::thread t([this, worker, body = std::move(body)] {
    try {
      body(*worker);
    } catch (...) {
      std::exception_ptr e = std::current_exception();
      std::string g = worker->group();
      post([this, g, e] { on_worker_error(g, e); });
    }
    worker->finished_ = true;
    wake();
  });
  workers_.push_back({worker, std::move(t)});
}

size_t App::running_workers(const std::string& group) {
  size_t n = 0;
  for (auto& r : workers_)
    if (r.worker->group() == group && !r.worker->finished()) ++n;
  return n;
}

// With all set, this blocks until each worker ends. The join must precede the erase, since
// destroying a joinable std::thread ends the program.
void App::reap_workers(bool all) {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (all || it->worker->finished()) {
      if (it->thread.joinable()) it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

Screen& App::push_screen(std::unique_ptr<Screen> s, std::function<void(std::any)> on_result) {
  s->set_app(this);
  s->on_result_ = std::move(on_result);
  screen().on_hide();
  screens_.push_back(std::move(s));
  Screen& top = *screens_.back();
  // A focus the screen already has is kept. The field is set directly, so on_focus_change() is not
  // called here.
  if (!top.focused_) {
    std::vector<Widget*> f;
    collect_focusable(top, f);
    if (!f.empty()) top.focused_ = f.front();
  }
  top.on_show();
  styles_changed();
  return top;
}

// The base screen stays. The popped one is only parked, because the call often comes from one of
// its own handlers; its result callback runs in finish_event(), after the screen below is shown
// again.
void App::pop_screen(std::any result) {
  if (screens_.size() <= 1) return;
  std::unique_ptr<Screen> s = std::move(screens_.back());
  screens_.pop_back();
  s->on_hide();
  dismissed_.emplace_back(std::move(s), std::move(result));
  screen().on_show();
  styles_changed();
}

void App::defer_destroy(std::unique_ptr<Widget> widget) { graveyard_.push_back(std::move(widget)); }

// Call it only when no widget's handler is still running, since it destroys the parked widgets. It
// loops because result callbacks and destructors may park more, and each list is moved out first
// so that such additions do not disturb the one being walked.
void App::finish_event() {
  while (!dismissed_.empty() || !graveyard_.empty()) {
    auto dismissed = std::move(dismissed_);
    dismissed_.clear();
    for (auto& [s, result] : dismissed) {
      // The callback is taken out before the screen goes to the graveyard, yet the screen is still
      // alive while it runs.
      auto cb = std::move(s->on_result_);
      graveyard_.push_back(std::move(s));
      if (cb) cb(std::move(result));
    }
    auto dead = std::move(graveyard_);
    graveyard_.clear();
    dead.clear();
  }
  // Comes after the removals, when the remaining widgets are known. The flag is cleared first so
  // that a focus lost in a callback is noted again. Covered screens get their focus without a
  // callback.
  if (refocus_) {
    refocus_ = false;
    for (auto& s : screens_) {
      if (s->focused_) continue;
      std::vector<Widget*> f;
      collect_focusable(*s, f);
      if (f.empty()) continue;
      if (s.get() == &screen()) {
        set_focus(f.front());
      } else {
        s->focused_ = f.front();
      }
    }
  }
}

// Only clears the focus, as the tree may be in the middle of a change; finish_event() picks the
// successor.
void App::focus_lost(Screen& s) {
  if (&s == &screen()) {
    set_focus(nullptr);
  } else {
    s.focused_ = nullptr;
  }
  refocus_ = true;
}

void App::notify(std::string message, std::string title, Severity severity, Duration timeout) {
  auto& t =
      toast_rack_->mount(std::make_unique<Toast>(std::move(title), std::move(message), severity));
  // Drops the oldest toasts above the limit. This relies on remove() taking the child out of the
  // list at once.
  while (toast_rack_->children().size() > options_.max_toasts)
    toast_rack_->children().front()->remove();
  Widget* ptr = &t;
  // The toast may be gone by then, so the pointer is only compared with the present children and
  // used once found.
  set_timer(timeout, [this, ptr] {
    for (auto& c : toast_rack_->children()) {
      if (c.get() == ptr) {
        ptr->remove();
        break;
      }
    }
  });
  dirty_ = true;
}

std::vector<const Toast*> App::toasts() const {
  std::vector<const Toast*> out;
  for (auto& c : toast_rack_->children()) out.push_back(static_cast<const Toast*>(c.get()));
  return out;
}

void App::bell() { extra_out_ += '\a'; }

// OSC 52 asks the terminal to set the clipboard. Base64 keeps any byte of the text from ending the
// sequence early.
void App::copy_to_clipboard(std::string_view text) {
  extra_out_ += "\x1b]52;c;";
  extra_out_ += base64(text);
  extra_out_ += '\a';
}

// This payload is plain text, so osc_safe() has to strip the controls first.
void App::desktop_notify(std::string_view text) {
  extra_out_ += "\x1b]9;";
  extra_out_ += osc_safe(text);
  extra_out_ += '\a';
}

void App::set_theme(Theme theme) {
  sheet_.set_theme(theme);
  refresh();
}

void App::set_command_provider(std::shared_ptr<Provider> provider, PaletteOptions options) {
  provider_ = std::move(provider);
  palette_options_ = std::move(options);
  // A repeated call replaces the earlier ctrl+p binding, because bind() matches on equal keys.
  bind("ctrl+p", [this] { open_palette(); });
}

void App::open_palette() {
  if (!provider_ || dynamic_cast<CommandPalette*>(&screen())) return;
  // The chosen command travels as the palette's result and runs once the palette is off the stack.
  // Any other result, such as an empty one, is ignored.
  push_screen(std::make_unique<CommandPalette>(provider_, palette_options_), [](std::any r) {
    if (auto* f = std::any_cast<std::function<void()>>(&r); f && *f) (*f)();
  });
}

void App::paint_frame() {
  finish_event();  // a focus lost outside an event moves on before the frame
  const int w = size_.width, h = size_.height;
  if (sheet_.generation() != painted_generation_) dirty_ = true;
  if (dirty_ || !have_frame_) {
    // Layout first: it records the rows whose widgets moved.
    size_t first = 0;
    // Painting starts at the topmost screen that is not modal, since it hides those below. With
    // base, full and modal screens in that order, the last two are painted.
    for (size_t i = 0; i < screens_.size(); ++i)
      if (!screens_[i]->modal()) first = i;
    for (size_t i = first; i < screens_.size(); ++i) screens_[i]->layout({0, 0, w, h});
    // Toasts take two fifths of the width, between 30 and 60 columns but never more than there
    // are. At 100 columns that is 40, starting at column 59, with one column free at the right and
    // the bottom row left uncovered.
    int tw = std::clamp(w * 2 / 5, std::min(w, 30), std::min(w, 60));
    int th = toast_rack_->children().empty() ? 0 : std::min(h, toast_rack_->outer_height(tw));
    toast_rack_->layout({w - tw - 1 < 0 ? 0 : w - tw - 1, std::max(0, h - 1 - th), tw, th});

    // New rules or another theme may change any cell.
    if (sheet_.generation() != painted_generation_) full_ = true;
    painted_generation_ = sheet_.generation();
    const bool full = full_ || !have_frame_ || frame_.width() != w || frame_.height() != h;
    int top = full ? 0 : std::max(0, damage_top_);
    int bottom = full ? h : std::min(h, damage_bottom_);
    if (full) {
      // The base screen fills every cell, so the buffer need not be blanked first.
      next_.begin_overwrite(w, h);
    }
    if (top < bottom) {
      // Only the damaged rows are painted; next_ holds the last frame everywhere else.
      next_.push_clip({0, top, w, bottom - top});
      for (size_t i = first; i < screens_.size(); ++i) screens_[i]->paint(next_);
      if (th > 0) toast_rack_->paint(next_);
      next_.pop_clip();
      // Compares with the last frame, or with nothing when there is none, and adds the result to
      // out_.
      render(have_frame_ ? &frame_ : nullptr, next_, term_.color_mode(), out_, top, bottom);
      if (full) {
        frame_ = next_;
      } else {
        frame_.copy_rows(next_, top, bottom);
      }
    }
    have_frame_ = true;
  }
  // An empty range: until damage is recorded, top is not below bottom and the next partial frame
  // paints no rows.
  damage_top_ = INT_MAX;
  damage_bottom_ = INT_MIN;
  // Extra sequences follow the frame, so they cannot land inside one of its own.
  out_ += extra_out_;
  extra_out_.clear();
  if (!out_.empty()) term_.write(out_);
  out_.clear();
  // The cluster pool of the working buffer grows with partial frames: start afresh now and then.
  full_ = next_.cluster_count() > static_cast<size_t>(w) * h;
  dirty_ = false;
  // Taken out after dirty_ is cleared, so a callback that asks for another refresh gets the next
  // frame instead of extending this one.
  auto fns = std::move(after_refresh_);
  after_refresh_.clear();
  for (auto& fn : fns) {
    fn();
    finish_event();
  }
}

}  // namespace vantrel::tui
