// The composer: submitting a line (an answer, a message, an "@agent" spin-off or a slash
// command), the recall keys, and the actions on the shown session: copy, export, open in the
// web workspace, attach, rename, feedback.
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/app/export.h"
#include "cli/app/orva_app.h"
#include "cli/app/screens.h"
#include "cli/app/text.h"
#include "cli/base/browser.h"
#include "cli/base/cli_error.h"
#include "cli/client/session.h"
#include "cli/output/output.h"
#include "cli/output/values.h"
#include "cli/store/atomic_file.h"
#include "vantrel/json/json.h"

namespace vantrel::cli::app {

namespace {

std::tm local_now(std::chrono::system_clock::time_point now) {
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

}  // namespace

void OrvaApp::submit(const std::string& typed) {
  const std::string line = trim(typed);
  if (view) {
    const std::string w = view->waiting();
    if (w == "reason") {
      push(view, {ItemKind::Decided,
                  "Rejected: " + (line.empty() ? std::string("no reason given") : line) +
                      ". Nothing was sent.",
                  "",
                  "",
                  {}});
      json::Value a = json::Value::object();
      a.set("choice", false);
      a.set("reason", line);
      answered(view, std::move(a));
      return;
    }
    if (w == "text") {
      push(view, {ItemKind::You, line.empty() ? std::string("(left empty)") : line, "", "", {}});
      json::Value a = json::Value::object();
      a.set("text", line);
      answered(view, std::move(a));
      return;
    }
  }
  if (line.empty()) return;
  recall.add(line);
  if (line[0] == '/') {
    command(line);
    return;
  }
  if (line[0] == '@') {
    Spinoff sp = parse_spinoff(line);
    const json::Value* agent = agent_by(agents, sp.word);
    if (!agent) {
      warn("No agent @" + sp.word + " you may talk to. Ctrl+K lists them.");
      return;
    }
    auto v = start(*agent);
    if (!sp.message.empty()) send(v, sp.message);
    return;
  }
  if (!view || !view->channel.empty() || !view->chat) return;
  if (view->waiting() == "choice") {
    warn("Approve or reject the change first, or start another session.");
    return;
  }
  send(view, line);
}

void OrvaApp::recall_key(bool up) {
  msg->set_value(up ? recall.up() : recall.down());
  msg->cursor_to_end();
}

void OrvaApp::command(const std::string& text) {
  const Command c = parse_command(text);
  const std::string& w = c.word;
  if (w == "new") {
    action_new();
  } else if (w == "agents") {
    action_agents();
  } else if (w == "inbox" || w == "needs") {
    action_inbox();
  } else if (w == "copy") {
    action_copy();
  } else if (w == "export") {
    action_export();
  } else if (w == "open") {
    action_open();
  } else if (w == "theme") {
    action_theme();
  } else if (w == "help") {
    action_help();
  } else if (w == "quit" || w == "exit") {
    action_quit();
  } else if (w == "sessions") {
    side->set_display(true);
    sessions->focus();
  } else if (w == "switch") {
    const json::Value* agent = c.rest.empty() ? nullptr : agent_by(agents, c.rest);
    if (agent)
      start(*agent);
    else
      action_agents();
  } else if (w == "attach") {
    attach(c.rest);
  } else if (w == "rename") {
    rename(c.rest);
  } else if (w == "feedback") {
    feedback(c.rest);
  } else {
    warn("There is no /" + w + ". F1 lists the commands.");
  }
}

std::string OrvaApp::last_answer() const {
  if (!view) return "";
  for (auto it = view->items.rbegin(); it != view->items.rend(); ++it)
    if (it->kind == ItemKind::Answer) return strip_codes(it->text);
  return "";
}

void OrvaApp::action_copy() {
  const std::string text = last_answer();
  if (text.empty()) {
    warn("No answer to copy yet.");
    return;
  }
  copy_to_clipboard(text);
  notify("Copied the last answer.");
}

std::string OrvaApp::export_text(const View& v) const {
  return app::export_text({v.title, v.name(), s.url(), &v.items}, local_now(wall_now()));
}

void OrvaApp::action_export() {
  if (!view || !view->has_you()) {
    warn("Nothing to export yet.");
    return;
  }
  namespace fs = std::filesystem;
  const std::string home = s.console().get_or_empty("HOME");
  std::error_code ec;
  fs::path dir = fs::path(home) / "Downloads";
  if (home.empty() || !fs::is_directory(dir, ec)) dir = fs::current_path(ec);
  const std::tm now = local_now(wall_now());
  const fs::path file = dir / export_file_name(view->title, view->key(), now);
  try {
    replace_file(file, export_text(*view));
  } catch (const fs::filesystem_error& e) {
    error("Not saved: " + visible(e.what(), Lines::Replace));
    return;
  }
  notify(visible(file.string(), Lines::Replace), "Exported", tui::Severity::information,
         std::chrono::seconds(8));
}

void OrvaApp::action_open() {
  if (!view) return;
  const std::string url = s.url() + "/workspace?view=agents&agent=" + q(view->key());
  (void)open_browser(s.console(), url);
  notify(visible(url, Lines::Replace), "Opening");
}

void OrvaApp::attach(const std::string& arg) {
  namespace fs = std::filesystem;
  const std::string path = attach_path(arg, s.console().get_or_empty("HOME"));
  std::error_code ec;
  if (path.empty() || !fs::is_regular_file(path, ec)) {
    warn("Attach a file: /attach PATH");
    return;
  }
  if (!view || !view->channel.empty()) return;
  const std::string name = fs::path(path).filename().string();
  const std::string route = "/api/agents/" + q(view->key()) + "/playground/files";
  run_worker("attach", [this, path, name, route](tui::Worker&) {
    std::string failure;
    json::Value answer;
    try {
      std::ifstream in(path, std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      if (!in) throw CliError("cannot read " + path);
      HttpRequest req;
      req.method = "POST";
      req.path = route;
      req.multipart.push_back({"file", bytes.str(), name, ""});
      HttpResponse r = s.authed().send(req);
      answer = r.body.empty() ? json::Value::object() : json::parse(r.body);
      if (r.status >= 400) {
        failure = text_of(answer["detail"]);
        if (failure.empty()) failure = "HTTP " + std::to_string(r.status);
      } else if (!answer.is_object()) {
        failure = "the answer is not a JSON object";
      }
    } catch (const CliError& e) {
      failure = e.what();
    } catch (const TransportError& e) {
      failure = e.what();
    } catch (const json::ParseError& e) {
      failure = std::string("the answer is not JSON: ") + e.what();
    }
    if (!failure.empty()) {
      const std::string m = visible("Could not attach " + name + ": " + failure, Lines::Replace);
      run_on_ui([this, m] { error(m); });
      return;
    }
    answer.set("name", name);
    run_on_ui([this, answer, name] {
      files.push_back(answer);
      notify(visible("Attached " + name + ". It goes with your next message.", Lines::Replace));
    });
  });
}

void OrvaApp::rename(const std::string& name) {
  if (!view || name.empty() || !view->channel.empty()) {
    warn("Name this session: /rename NAME");
    return;
  }
  view->title = first_chars(name, 63);
  draw_sessions();
  json::Value body = json::Value::object();
  body.set("display_name", view->title);
  const std::string path = "/api/agents/" + q(view->key()) + "/sessions/" + q(view->session);
  run_worker("rename", [this, path, body](tui::Worker&) {
    try {
      s.patch(path, body);
    } catch (const CliError&) {
      return;  // the new title stays on screen
    }
    run_on_ui([this] { refresh_chats(); });
  });
}

void OrvaApp::feedback(const std::string& rest) {
  const std::optional<Vote> vote = parse_vote(rest);
  const std::string conversation = view ? text_of(view->last()["conversation"]) : "";
  if (!vote || conversation.empty()) {
    warn("Rate the last answer: /feedback up, or /feedback down WHY");
    return;
  }
  send_feedback(view, conversation, vote->helpful, vote->comment);
}

}  // namespace vantrel::cli::app
