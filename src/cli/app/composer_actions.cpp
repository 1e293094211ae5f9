// What a composer line does: an answer, a message, an "@agent" spin-off, or a slash command
// found in the action table; and the actions on the shown session: copy, export, open in the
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

// localtime_r fills this tm and not a buffer shared between threads, which matters in an app that
// also runs workers.
std::tm local_now(std::chrono::system_clock::time_point now) {
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

}  // namespace

// A question that waits for a reason or a text takes the line before anything else: "/help" typed
// then is the answer, not a command, and an empty line is an answer too. Only after that are empty
// lines dropped and the rest told apart by their first character.
void OrvaApp::submit(const std::string& typed) {
  const std::string line = trim(typed);
  if (view_) {
    const std::string w = view_->waiting();
    if (w == "reason") {
      push(view_, {ItemKind::Decided,
                   "Rejected: " + (line.empty() ? std::string("no reason given") : line) +
                       ". Nothing was sent.",
                   "",
                   "",
                   {}});
      // The answer carries the line as typed, empty if no reason was given; the wording "no reason
      // given" is for the timeline only.
      json::Value a = json::Value::object();
      a.set("choice", false);
      a.set("reason", line);
      answered(view_, std::move(a));
      return;
    }
    if (w == "text") {
      push(view_, {ItemKind::You, line.empty() ? std::string("(left empty)") : line, "", "", {}});
      json::Value a = json::Value::object();
      a.set("text", line);
      answered(view_, std::move(a));
      return;
    }
  }
  if (line.empty()) return;
  // Added before the line is acted on, so a mistyped command or agent can be brought back with Up
  // and corrected.
  composer_->remember(line);
  if (line[0] == '/') {
    command(line);
    return;
  }
  if (line[0] == '@') {
    Spinoff sp = parse_spinoff(line);
    const json::Value* agent = agent_by(agents_, sp.word);
    if (!agent) {
      warn("No agent @" + redact(s_.console(), sp.word) + " you may talk to. Ctrl+K lists them.");
      return;
    }
    // The message goes to the session that start() returns, not to the one shown before. A bare
    // "@key" starts the session and sends nothing.
    auto v = start(*agent);
    if (!sp.message.empty()) send(v, sp.message);
    return;
  }
  // Plain text is sent only to a shown session that has a chat and belongs to no other channel.
  if (!view_ || !view_->channel.empty() || !view_->chat) return;
  // A pending decision holds back plain messages only; slash commands and "@agent" lines have
  // returned above and still work.
  if (view_->waiting() == "choice") {
    warn("Approve or reject the change first, or start another session.");
    return;
  }
  send(view_, line);
}

void OrvaApp::command(const std::string& text) {
  const Command c = parse_command(text);
  const AppAction* a = action_by_slash(c.word);
  // A row may have no handler, and calling through a null member pointer is undefined, so such a
  // row counts as unknown.
  if (!a || !a->run) {
    warn("There is no /" + redact(s_.console(), c.word) + ". F1 lists the commands.");
    return;
  }
  (this->*a->run)(c.rest);
}

// With no word, or one that agent_by cannot match, this falls back to action_agents instead of
// warning.
void OrvaApp::action_switch(const std::string& rest) {
  const json::Value* agent = rest.empty() ? nullptr : agent_by(agents_, rest);
  if (agent)
    start(*agent);
  else
    action_agents("");
}

// Searches from the newest item back and stops at the first answer, even if its text is empty;
// notes, steps and decisions after it are passed over. "" means there is nothing to copy.
std::string OrvaApp::last_answer() const {
  if (!view_) return "";
  for (auto it = view_->items.rbegin(); it != view_->items.rend(); ++it)
    if (it->kind == ItemKind::Answer) return strip_codes(it->text);
  return "";
}

void OrvaApp::action_copy(const std::string&) {
  const std::string text = last_answer();
  if (text.empty()) {
    warn("No answer to copy yet.");
    return;
  }
  copy_to_clipboard(text);
  notify("Copied the last answer.");
}

std::string OrvaApp::export_text(const View& v) const {
  return app::export_text({v.title, v.name(), s_.url(), &v.items}, local_now(wall_now()));
}

void OrvaApp::action_export(const std::string&) {
  if (!view_ || !view_->has_you()) {
    warn("Nothing to export yet.");
    return;
  }
  namespace fs = std::filesystem;
  const std::string home = s_.console().get_or_empty("HOME");
  std::error_code ec;
  fs::path dir = fs::path(home) / "Downloads";
  // The home is tested first because an empty one would make "Downloads" a path relative to the
  // current directory. The error_code overloads report a missing folder without throwing.
  if (home.empty() || !fs::is_directory(dir, ec)) dir = fs::current_path(ec);
  const std::tm now = local_now(wall_now());
  const fs::path file = dir / export_file_name(view_->title, view_->key(), now);
  try {
    replace_file(file, export_text(*view_));
  } catch (const fs::filesystem_error& e) {
    error("Not saved: " + visible(e.what(), Lines::Replace));
    return;
  }
  notify(visible(file.string(), Lines::Replace), "Exported", tui::Severity::information,
         std::chrono::seconds(8));
}

void OrvaApp::action_open(const std::string&) {
  if (!view_) return;
  const std::string url = s_.url() + "/workspace?view=agents&agent=" + q(view_->key());
  (void)open_browser(s_.console(), url);
  // The result of opening the browser is ignored; the address is shown, so it can be opened by
  // hand.
  notify(from_outside(s_.console(), url, Lines::Replace), "Opening");
}

void OrvaApp::attach(const std::string& arg) {
  namespace fs = std::filesystem;
  const std::string path = attach_path(arg, s_.console().get_or_empty("HOME"));
  std::error_code ec;
  if (path.empty() || !fs::is_regular_file(path, ec)) {
    warn("Attach a file: /attach PATH");
    return;
  }
  if (!view_ || !view_->channel.empty()) return;
  const std::string name = fs::path(path).filename().string();
  // Name and route are worked out here and captured by value, because the shown session may have
  // changed by the time the worker runs.
  const std::string route = "/api/agents/" + q(view_->key()) + "/playground/files";
  run_worker("attach", [this, path, name, route](tui::Worker&) {
    std::string failure;
    json::Value answer;
    try {
      std::ifstream in(path, std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      // A failed open leaves `in` in a failed state and ends here. An empty file sets the fail bit
      // on `bytes` only, so it is uploaded with no content.
      if (!in) throw CliError("cannot read " + path);
      HttpRequest req;
      req.method = "POST";
      req.path = route;
      req.multipart.push_back({"file", bytes.str(), name, ""});
      HttpResponse r = s_.authed().send(req);
      answer = r.body.empty() ? json::Value::object() : json::parse(r.body);
      if (r.status >= 400) {
        // A refused upload shows the server's own detail; a 413 whose detail gives no text reads
        // "HTTP 413".
        failure = from_outside(s_.console(), text_of(answer["detail"]), Lines::Replace);
        if (failure.empty()) failure = "HTTP " + std::to_string(r.status);
      } else if (!answer.is_object()) {
        failure = "the answer is not a JSON object";
      }
    } catch (const CliError& e) {
      failure = failure_text(e);
    } catch (const TransportError& e) {
      failure = failure_text(e);
    } catch (const json::ParseError& e) {
      failure = "the answer is not JSON: " + failure_text(e);
    }
    if (!failure.empty()) {
      // Each part is shown already: the server's and the file's name masked.
      const std::string m =
          "Could not attach " + from_outside(s_.console(), name, Lines::Replace) + ": " + failure;
      run_on_ui([this, m] { error(m); });
      return;
    }
    // The answer is known to be an object here, since anything else has set `failure`. The local
    // file name replaces any "name" the server sent.
    answer.set("name", name);
    // The composer belongs to the UI thread, so the worker passes it copies instead of calling it
    // directly.
    run_on_ui([this, answer, name] {
      composer_->attach(answer);
      notify("Attached " + from_outside(s_.console(), name, Lines::Replace) +
             ". It goes with your next message.");
    });
  });
}

// The new title is drawn at once and sent afterwards by a worker. The request carries the
// shortened title, so the screen and the server get the same text, and the session list is
// refreshed only when the request succeeds.
void OrvaApp::rename(const std::string& name) {
  if (!view_ || name.empty() || !view_->channel.empty()) {
    warn("Name this session: /rename NAME");
    return;
  }
  view_->title = first_chars(name, 63);
  draw_sessions();
  json::Value body = json::Value::object();
  body.set("display_name", view_->title);
  const std::string path = "/api/agents/" + q(view_->key()) + "/sessions/" + q(view_->session);
  run_worker("rename", [this, path, body](tui::Worker&) {
    try {
      s_.patch(path, body);
    } catch (const CliError&) {
      return;  // the new title stays on screen
    }
    run_on_ui([this] { refresh_chats(); });
  });
}

// "/feedback down too long" gives a vote of not helpful with the comment "too long". The vote is
// tied to a conversation id, so without one there is nothing to rate.
void OrvaApp::feedback(const std::string& rest) {
  const std::optional<Vote> vote = parse_vote(rest);
  const std::string conversation = view_ ? text_of(view_->last()["conversation"]) : "";
  if (!vote || conversation.empty()) {
    warn("Rate the last answer: /feedback up, or /feedback down WHY");
    return;
  }
  send_feedback(view_, conversation, vote->helpful, vote->comment);
}

}  // namespace vantrel::cli::app
