// A small program on the terminal UI layer, for the check in a real terminal (tmux_check.sh): a
// header, a sidebar hidden below 90 columns, a status line, a footer, a modal picker (Ctrl+K), the
// command palette (Ctrl+P) and notifications. After each action's frame is on the screen it
// writes one line to the report file given as its argument ("ready:mount 1234", "ready:modal"...),
// so the check waits on events, not on time.
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "tui/tui.h"

namespace tui = vantrel::tui;

namespace {

// DemoCommands holds a Demo by reference, so a declaration is enough here; its methods call into
// Demo and are therefore defined after the class is complete.
class Demo;

// Feeds the command palette. The actions in its hits capture this and go through app_, so both the
// provider and the app must still exist when a hit is run.
class DemoCommands : public tui::Provider {
 public:
  explicit DemoCommands(Demo& app) : app_(app) {}
  std::vector<tui::Hit> commands() override;
  std::vector<tui::Hit> search(std::string_view query) override;

 private:
  Demo& app_;
};

class Demo : public tui::App {
 public:
  Demo(tui::Terminal& term, int report_fd) : App(term), fd_(report_fd) {}

  void report(std::string what) {
    // The write is put off until the frame is out. what is captured by value because the caller's
    // string is gone by then.
    after_refresh([this, what] {
      std::string line = "ready:" + what + "\n";
      [[maybe_unused]] ssize_t n = ::write(fd_, line.data(), line.size());
    });
  }

  // Builds the tree that on_resize() relies on: it looks up "side" and writes to status_ without a
  // check, so both must exist before the first resize arrives.
  void on_mount() override {
    stylesheet().add("#bar", "bold #ff5b1f on #0a0a09", "bold #ff5b1f on #ebebe6");
    stylesheet().add("#side", "on #121211 border #262624", "on #efefea border #d6d6cf");
    stylesheet().add("#box", "on #161615 border #ff5b1f", "on #ffffff border #ff5b1f");
    auto& root = base_screen();
    root.add<tui::Label>("✦ tui demo  ·  a terminal UI layer").set_id("bar");
    auto& body = root.add<tui::Horizontal>();
    // The body takes the rows left over by the title and the footer.
    body.box.height = tui::Size::fr(1);
    auto& side = body.add<tui::ListView>();
    side.set_id("side");
    // 30% held within 24 and 38: 100 columns give 30, while 200 would give 60 and are held at 38.
    side.box.width = tui::Size::percent(30).at_least(24).at_most(38);
    side.box.border = tui::Border::only_right();
    // The heading is a list item like the others; disabling it keeps the highlight off it.
    side.append("Sessions").set_disabled(true);
    side.append("● VPN drops hourly");
    side.append("  Reset my password");
    auto& main = body.add<tui::Vertical>();
    main.box.width = tui::Size::fr(1);
    main.box.padding = tui::Edges::vh(1, 3);
    main.add<tui::Markdown>(
        "Press **Ctrl+K** for the picker, **Ctrl+P** for the palette, "
        "**Ctrl+Q** to quit. 中文 and 👍 take two columns.");
    status_ = &main.add<tui::Static>("");
    status_->set_id("status");
    root.add<tui::Footer>();
    set_command_provider(std::make_shared<DemoCommands>(*this));
    bind(
        "ctrl+q", [this] { exit(0); }, "Quit", tui::Shown::yes, tui::Priority::yes);
    bind(
        "ctrl+k", [this] { pick(); }, "Pick", tui::Shown::yes);
    // An exception out of the loop: the terminal must be restored on the way out.
    bind("ctrl+x", [] { throw std::runtime_error("a failure in a key handler"); });
    bind("ctrl+p", [this] {
      // The palette is opened before the report is queued, so the line follows a frame that shows
      // it.
      open_palette();
      report("palette");
    });
    report("mount " + std::to_string(::getpid()));
  }

  void on_resize(int width, int height) override {
    base_screen().find("side")->set_display(width >= 90);
    std::string size = std::to_string(width) + "x" + std::to_string(height);
    status_->update("size " + size);
    // The first call only brings the initial size, so it updates the status line but writes no
    // report; later calls do both.
    if (mounted_once_) report("resize " + size);
    mounted_once_ = true;
  }

  // Builds the whole modal first, then hands its ownership to push_screen(). The choice comes back
  // through dismiss() to the callback given there.
  void pick() {
    auto modal = std::make_unique<tui::ModalScreen>();
    auto& box = modal->add<tui::Vertical>();
    box.set_id("box");
    box.box.width = tui::Size::cells(30);
    box.box.border = tui::Border::all(tui::BorderKind::rounded);
    box.box.padding = tui::Edges::vh(1, 2);
    box.add<tui::Static>(tui::StyledText("Pick one", tui::Style{{}, {}, tui::BOLD}));
    auto& list = box.add<tui::OptionList>();
    list.add_option({"alpha", "alpha"});
    list.add_option({"beta", "beta"});
    list.focus();
    // Taken before the move below empties modal. Moving a unique_ptr leaves the screen at its
    // address, so the pointer stays good for the handler.
    tui::Screen* screen = modal.get();
    list.on_selected = [screen](tui::OptionList&, const tui::Option& o, int) {
      screen->dismiss(o.id);
    };
    push_screen(std::move(modal), [this](std::any r) {
      // The pointer form of any_cast gives null for an empty result or another type, which reads
      // as "picked nothing". The type must match exactly what dismiss() was given.
      auto* id = std::any_cast<std::string>(&r);
      status_->update(id ? "picked " + *id : "picked nothing");
      report(std::string("closed ") + (id ? *id : "(none)"));
    });
    report("modal");
  }

  void say(std::string text, std::string title) {
    notify(std::move(text), std::move(title), tui::Severity::information, std::chrono::seconds(30));
    report("notified");
  }

 private:
  // Opened in main() and only borrowed here; this class does not close it.
  int fd_;
  tui::Static* status_ = nullptr;
  bool mounted_once_ = false;
};

std::vector<tui::Hit> DemoCommands::commands() {
  return {
      {"Say hello", "a notification", [this] { app_.say("Hello there", "Greeting"); }},
      {"Light or dark", "switch the theme",
       [this] {
         app_.set_theme(app_.theme() == tui::Theme::dark ? tui::Theme::light : tui::Theme::dark);
         app_.say("Theme switched", "Theme");
       }},
  };
}

std::vector<tui::Hit> DemoCommands::search(std::string_view query) {
  // query is only a view, so it is copied into the report's string before the write is deferred.
  app_.report("search " + std::string(query));
  return Provider::search(query);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tui_demo REPORT_FILE\n");
    return 2;
  }
  // Without O_CREAT the report file must already exist, otherwise the program ends with status 2.
  // O_APPEND puts each line at the file's current end.
  int fd = ::open(argv[1], O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) {
    std::perror(argv[1]);
    return 2;
  }
  // Declared before app, which is built on it, so it is also destroyed after app.
  tui::PosixTerminal term(0, 1);
  Demo app(term, fd);
  return app.run();
}
