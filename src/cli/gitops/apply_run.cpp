// The apply operation: documents decided, written and reported one after another in their
// order, their reads (stored records, a dry run's bundle plans) sent ahead on a ReadAhead.
#include <atomic>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "cli/base/cli_error.h"
#include "cli/base/interrupt.h"
#include "cli/client/session.h"
#include "cli/gitops/gitops.h"
#include "cli/gitops/kinds.h"
#include "cli/gitops/read_ahead.h"
#include "cli/output/output.h"
#include "cli/output/values.h"

namespace vantrel::cli {

const char* const INTERRUPTED_ACTION = "unknown (interrupted while it was sent)";

namespace {

using json::Value;
using namespace kinds;

constexpr std::size_t NONE = std::numeric_limits<std::size_t>::max();

std::string refusal_text(const Value& refusal) {
  const Value& detail = refusal["detail"];
  if (detail.is_string()) return detail.as_string();
  if (detail.is_object() && detail["message"].is_string()) return detail["message"].as_string();
  if (detail.is_null()) return "refused by the server";
  return cell(detail);
}

Value result(const std::string& resource, std::string_view action, const std::string& detail) {
  Value r = Value::object();
  r.set("resource", resource);
  r.set("action", std::string(action));
  r.set("detail", detail);
  return r;
}

Value report_of(ApplyMode mode, Value results) {
  std::map<std::string, std::int64_t> counts;
  for (const Value& r : results.as_array()) ++counts[r["action"].as_string()];
  Value summary = Value::object();
  for (const auto& [action, count] : counts) summary.set(action, count);
  Value report = Value::object();
  report.set("dry_run", mode == ApplyMode::DryRun);
  report.set("results", std::move(results));
  report.set("summary", std::move(summary));
  return report;
}

Value spec_of(const Document& d) {
  return d.body["spec"].is_object() ? d.body["spec"] : Value::object();
}

std::vector<std::string> secret_fields(const Value& spec) {
  std::vector<std::string> secrets;
  for (const auto& [field, value] : spec.as_object()) {
    if (is_secret_field(field)) secrets.push_back(field);
  }
  return secrets;
}

Value bundle_body(const Document& d, ApplyMode mode, const std::string& reason) {
  Value body = Value::object();
  body.set("bundle", d.body);
  body.set("dry_run", mode == ApplyMode::DryRun);
  body.set("reason", reason);
  return body;
}

// The record stored at `path`, from the answer to its GET: nullopt for a 404 (not created yet),
// the answer of a 200 (an empty or non-object answer as {}); any other status fails through the
// usual mapping.
std::optional<Value> stored_record(const HttpResponse& got, const std::string& path) {
  if (got.status == 404) return std::nullopt;
  if (got.status == 200) {
    if (got.body.find_first_not_of(" \t\r\n") == std::string::npos) return Value::object();
    Value record = _checked(got, path);
    return record.is_object() ? std::move(record) : Value::object();
  }
  (void)_checked(got, path);  // throws for 400 and above
  const std::string detail = _detail(got);
  throw CliError(path + " failed (" + std::to_string(got.status) + "): " + detail,
                 _status_code(got.status), {detail});
}

// What the run does for one document, decided before any request of it.
enum class Step {
  Skip,    // the server lacks the route
  Secret,  // its `spec` holds a secret value: the run stops here
  Read,    // a PUT kind's stored record, or a dry run's bundle plan, read (ahead) first
  Write,   // a real bundle apply, sent in its turn
};

struct Planned {
  Step step = Step::Skip;
  const Kind* kind = nullptr;  // nullptr for a bundle
  std::string path;            // a PUT kind's item path
  // A Read waits until the document at this index is done: the last earlier document of a
  // real apply that may write its resource (the same item, or any bundle, whose agents other
  // resources may name).
  std::size_t gate = NONE;
  std::size_t ticket = NONE;  // its job on the ReadAhead, once submitted
  bool counted = false;       // counted as done for the progress line
  HttpResponse answer;        // its Read's answer, written by the job
  std::string log;            // the job's request log lines, held until the answer is used
};

class ApplyRun {
 public:
  ApplyRun(Session& s, const std::vector<Document>& documents, ApplyMode mode,
           const std::string& reason, const Pace& pace)
      : s_(s), docs_(documents), mode_(mode), reason_(reason), pace_(pace) {}

  Value run() {
    try {
      plan();
      for (current_ = 0; current_ < docs_.size(); ++current_) {
        in_flight_ = false;
        const Planned& p = plan_[current_];
        switch (p.step) {
          case Step::Skip:
            results_.push_back(result(docs_[current_].label(), "skipped", NOT_SUPPORTED));
            break;
          case Step::Secret:
            throw secret_error(docs_[current_]);
          case Step::Read:
          case Step::Write:
            if (p.kind != nullptr) {
              apply_put(current_);
            } else {
              apply_bundle(current_);
            }
            break;
        }
        if (!plan_[current_].counted) {
          plan_[current_].counted = true;
          ++done_;
        }
        progress();
      }
    } catch (const Interrupted&) {
      if (in_flight_) results_.push_back(result(docs_[current_].label(), INTERRUPTED_ACTION, ""));
      reader_.reset();  // every read ahead ended before the report is printed
      throw ApplyInterrupted(report_of(mode_, std::move(results_)));
    }
    return report_of(mode_, std::move(results_));
  }

 private:
  void plan() {
    plan_.resize(docs_.size());
    std::size_t last_bundle_write = NONE;
    std::map<std::string, std::size_t> last_put;  // item path -> the last document putting it
    bool reads = false;
    for (std::size_t i = 0; i < docs_.size(); ++i) {
      const Document& d = docs_[i];
      Planned& p = plan_[i];
      p.kind = put_kind(d.kind());
      if (p.kind == nullptr) {
        if (!s_.supports("POST", BUNDLE_APPLY_PATH)) continue;
        p.step = mode_ == ApplyMode::DryRun ? Step::Read : Step::Write;
        if (p.step == Step::Write) last_bundle_write = i;
        reads = reads || p.step == Step::Read;
        continue;
      }
      p.path = item_path(*p.kind, d.name());
      if (!s_.supports("PUT", p.path)) continue;
      if (!secret_fields(spec_of(d)).empty()) {
        p.step = Step::Secret;
        break;  // nothing after it is reached
      }
      p.step = Step::Read;
      reads = true;
      if (mode_ == ApplyMode::Write) {
        auto [it, fresh] = last_put.try_emplace(p.path, i);
        const std::size_t same = fresh ? NONE : it->second;
        it->second = i;
        if (same != NONE) p.gate = same;
        if (last_bundle_write != NONE && (p.gate == NONE || last_bundle_write > p.gate))
          p.gate = last_bundle_write;
      }
    }
    if (pace_.parallel > 1 && reads) reader_ = std::make_unique<ReadAhead>(pace_.parallel);
  }

  // Submits the reads of the documents ahead, in their order, up to twice the requests in
  // flight (so that answers waiting to be used stay few), stopping at one whose gate is not
  // done yet.
  void top_up() {
    const std::size_t window = 2 * pace_.parallel;
    for (; next_read_ < docs_.size() && waiting_ < window; ++next_read_) {
      Planned& p = plan_[next_read_];
      if (p.step == Step::Secret) {
        next_read_ = docs_.size();
        return;
      }
      if (p.step != Step::Read) continue;
      if (p.gate != NONE && p.gate >= current_) return;
      if (!signed_in_) {
        // The service-account exchange, once, on this thread and before any read, where the
        // first read would make it.
        (void)s_.authed();
        signed_in_ = true;
      }
      const std::size_t i = next_read_;
      p.ticket = reader_->submit([this, i](const std::atomic<bool>& cancel) {
        Planned& mine = plan_[i];
        Session::HeldLog hold(mine.log);
        mine.answer = send_read(i, &cancel);
      });
      ++waiting_;
    }
  }

  HttpResponse send_read(std::size_t i, const std::atomic<bool>* cancel) {
    const Planned& p = plan_[i];
    RequestOptions opts;
    opts.cancel = cancel;
    if (p.kind != nullptr) return s_.request_raw("GET", p.path, std::nullopt, opts);
    return s_.request_raw("POST", BUNDLE_APPLY_PATH, bundle_body(docs_[i], mode_, reason_), opts);
  }

  // The answer to the Read of document `i`, the one at hand.
  HttpResponse take(std::size_t i) {
    Planned& p = plan_[i];
    if (!reader_) {
      in_flight_ = true;
      HttpResponse answer = send_read(i, nullptr);
      in_flight_ = false;
      return answer;
    }
    top_up();
    try {
      reader_->wait(p.ticket, [this] { progress(); });
    } catch (const Interrupted&) {
      in_flight_ = reader_->started(p.ticket);
      throw;
    } catch (...) {
      s_.write_log(p.log);
      throw;
    }
    --waiting_;
    s_.write_log(p.log);
    return std::move(p.answer);
  }

  // Sends a write of document `i` in its turn; nothing more is sent once Ctrl-C was pressed.
  template <typename Send>
  Value write(Send send) {
    ReadAhead::Lease lease(reader_.get());
    if (reader_ && reader_->interrupted()) throw Interrupted();
    check_interrupt();
    in_flight_ = true;
    Value answer = send();
    in_flight_ = false;
    return answer;
  }

  void apply_put(std::size_t i) {
    const Document& d = docs_[i];
    const Planned& p = plan_[i];
    const std::string label = d.label();
    const Value spec = spec_of(d);
    const std::optional<Value> current = stored_record(take(i), p.path);
    const std::optional<Value> properties = s_.body_properties("PUT", p.path);
    const Compared pair = _compared(spec, current ? &*current : nullptr, properties);
    if (current && pair.changed.empty()) {
      results_.push_back(result(label, "unchanged", ""));
      return;
    }
    if (mode_ == ApplyMode::DryRun) {
      const std::string diff = _diff(s_.console(), label, pair, current.has_value());
      if (!diff.empty()) note(s_.console(), diff);
    } else {
      Value body = spec;
      if (!reason_.empty() && properties && properties->contains("reason"))
        body.set("reason", reason_);
      (void)write([&] { return s_.put(p.path, body); });
    }
    results_.push_back(
        result(label, current ? "update" : "create", current ? joined(pair.changed, ", ") : ""));
  }

  void apply_bundle(std::size_t i) {
    const Document& d = docs_[i];
    const Value answer =
        plan_[i].step == Step::Read
            ? s_.checked_answer(take(i), "POST", BUNDLE_APPLY_PATH)
            : write([&] { return s_.post(BUNDLE_APPLY_PATH, bundle_body(d, mode_, reason_)); });
    const Value& rows = answer["agents"];
    if (!rows.is_array()) return;
    for (const Value& row : rows.as_array()) {
      const std::string resource = "AgentBundle/" + text_of(row["agent"]);
      if (row["valid"].is_bool() && !row["valid"].as_bool()) {
        results_.push_back(result(resource, "refused", refusal_text(row["refusal"])));
        continue;
      }
      std::vector<std::string> changes;
      if (mode_ == ApplyMode::DryRun) {
        changes = _pending(row);
      } else if (row["created"].is_bool() && row["created"].as_bool()) {
        changes = {"create"};
      } else if (row["changed"].is_array()) {
        for (const Value& c : row["changed"].as_array()) changes.push_back(text_of(c));
      }
      std::vector<std::string> detail;
      for (const std::string& c : changes) {
        if (c != "create") detail.push_back(c);
      }
      const char* action = changes.empty()                                 ? "unchanged"
                           : changes == std::vector<std::string>{"create"} ? "create"
                                                                           : "update";
      if (mode_ == ApplyMode::DryRun && std::string_view(action) == "update") {
        Console& con = s_.console();
        note(con, "~ " + from_outside(con, d.label(), Lines::Replace) + ": server plan changes " +
                      from_outside(con, joined(changes, ", "), Lines::Replace));
      }
      results_.push_back(result(resource, action, joined(detail, ", ")));
    }
  }

  CliError secret_error(const Document& d) const {
    // Files may come from anyone with access to the repository: their text is shown visibly.
    return CliError(d.file + ": " + visible(d.label(), Lines::Replace) +
                    " carries secret value field(s) " +
                    visible(joined(secret_fields(spec_of(d)), ", "), Lines::Replace) +
                    " — reference a stored secret (…_ref, or `orva secrets set`) instead of "
                    "putting a value in Git");
  }

  // A dry run's document is done when its read ends, whether or not its turn has come; a
  // real apply's when its turn is over (a write may follow the read).
  void progress() {
    if (!pace_.on_progress) return;
    if (reader_ && mode_ == ApplyMode::DryRun) {
      for (std::size_t i = current_; i < next_read_; ++i) {
        Planned& p = plan_[i];
        if (!p.counted && p.ticket != NONE && reader_->ended(p.ticket)) {
          p.counted = true;
          ++done_;
        }
      }
    }
    pace_.on_progress(done_);
  }

  Session& s_;
  const std::vector<Document>& docs_;
  const ApplyMode mode_;
  const std::string& reason_;
  const Pace& pace_;
  std::vector<Planned> plan_;
  std::unique_ptr<ReadAhead> reader_;  // after plan_: its jobs write there until it is gone
  std::size_t current_ = 0;            // the document at hand
  std::size_t next_read_ = 0;          // the first document not yet looked at by top_up()
  std::size_t waiting_ = 0;            // reads submitted and not yet taken
  bool in_flight_ = false;             // a request of the document at hand is on its way
  bool signed_in_ = false;
  std::size_t done_ = 0;
  Value results_ = Value::array();
};

}  // namespace

json::Value apply(Session& s, const std::vector<Document>& documents, ApplyMode mode,
                  const std::string& reason, const Pace& pace) {
  ApplyRun run(s, documents, mode, reason, pace);
  return run.run();
}

}  // namespace vantrel::cli
