// The export operation: listings and items read ahead on a ReadAhead, files written and
// warnings given one after another in the order of the kinds and of the names.
#include <algorithm>
#include <atomic>
#include <deque>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include <unistd.h>

#include "cli/client/session.h"
#include "cli/gitops/gitops.h"
#include "cli/gitops/kinds.h"
#include "cli/gitops/read_ahead.h"
#include "cli/output/output.h"
#include "cli/output/values.h"
#include "cli/store/atomic_file.h"
#include "vantrel/crypto/digest.h"

namespace vantrel::cli {

namespace {

namespace fs = std::filesystem;
using json::Value;
using namespace kinds;

constexpr std::size_t NONE = std::numeric_limits<std::size_t>::max();

// A file name too long for its directory keeps this much of its safe name.
constexpr std::size_t KEPT_NAME_BYTES = 200;

// The names of a listing: the keys of an object, or the `name` of each object in a list, as
// text; sorted by code point. A name that cannot be addressed is left out.
std::vector<std::string> _names(const Value& listing) {
  std::vector<std::string> names;
  if (listing.is_object()) {
    for (const auto& [key, value] : listing.as_object()) {
      if (!key.empty() && addressable(key)) names.push_back(key);
    }
  } else if (listing.is_array()) {
    for (const Value& item : listing.as_array()) {
      if (!item.is_object()) continue;
      std::string name = text_of(item["name"]);
      if (!name.empty() && addressable(name)) names.push_back(std::move(name));
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool chosen(const std::vector<std::string>& kinds, std::string_view kind) {
  if (kinds.empty()) return true;
  for (const std::string& k : kinds) {
    if (k == kind || (k == "Agent" && kind == "AgentBundle")) return true;
  }
  return false;
}

// The longest file name `dir` takes (255 where the system does not say).
std::size_t name_max(const fs::path& dir) {
  const long n = ::pathconf(dir.c_str(), _PC_NAME_MAX);
  return n > 0 ? static_cast<std::size_t>(n) : 255;
}

// Writes the files of one export, warning when a file name is taken by an earlier name and
// when a name makes a file name too long for its directory.
class ExportWriter {
 public:
  ExportWriter(Console& con, fs::path root) : con_(con), root_(std::move(root)) {}

  void write(const std::string& directory, const std::string& name, const Value& document) {
    const fs::path dir = root_ / directory;
    std::string file = _safe(name) + ".yaml";
    auto [limit, fresh_dir] = name_max_.try_emplace(directory, 0);
    if (fresh_dir) {
      fs::create_directories(dir);
      limit->second = name_max(dir);
    }
    // The temporary file beside it, renamed over it once written, is longer still.
    if (file.size() + TEMPORARY_NAME_EXTRA > limit->second) {
      const std::string digest = crypto::hex(crypto::sha256(name)).substr(0, 12);
      file = _safe(name).substr(0, KEPT_NAME_BYTES) + "-" + digest + ".yaml";
      note(con_, "warning: '" + from_outside(con_, name, Lines::Replace) +
                     "' is too long for a file name; it is written to " +
                     from_outside(con_, (dir / file).string()));
    }
    auto [it, fresh] = owners_.try_emplace(directory + "/" + file, name);
    if (!fresh && it->second != name) {
      const std::string shown = from_outside(con_, name, Lines::Replace);
      note(con_, "warning: '" + from_outside(con_, it->second, Lines::Replace) + "' and '" + shown +
                     "' are both written to " + from_outside(con_, (dir / file).string()) +
                     "; it holds '" + shown + "'");
      it->second = name;
    }
    replace_file(dir / file, to_yaml(document) + "\n");
  }

  // The files written: two names in one file are one.
  std::size_t files() const { return owners_.size(); }

 private:
  Console& con_;
  fs::path root_;
  std::map<std::string, std::string> owners_;    // file below the root -> the name it holds
  std::map<std::string, std::size_t> name_max_;  // directory -> its longest file name
};

// One GET of the export and what came back.
struct Read {
  std::string path;
  std::size_t ticket = NONE;  // its job on the ReadAhead, once submitted
  Value answer;               // written by the job
  std::string log;            // the job's request log lines, held until the answer is used
};

// One chosen kind: its listing, then its items.
struct KindRun {
  std::string kind;
  const Kind* put = nullptr;  // nullptr for the agent bundles
  bool supported = false;
  std::optional<std::vector<std::string>> fields;  // the PUT body's, when described
  Read listing;
};

class ExportRun {
 public:
  ExportRun(Session& s, const std::string& directory, const std::vector<std::string>& kinds,
            const Pace& pace)
      : s_(s), directory_(directory), kinds_(kinds), pace_(pace) {}

  ExportResult run() {
    const fs::path root(directory_);
    fs::create_directories(root);
    ExportWriter writer(s_.console(), root);
    plan();
    Value written = Value::object();
    Value skipped = Value::object();
    for (std::size_t at = 0; at < runs_.size(); ++at) {
      KindRun& kr = runs_[at];
      if (!kr.supported) {
        skipped.set(kr.kind, NOT_SUPPORTED);
        continue;
      }
      const Value answer = take_listing(at);
      Value& names = written.set(kr.kind, Value::array());
      if (kr.put == nullptr) {
        const bool list =
            answer["kind"].is_string() && answer["kind"].as_string() == "AgentBundleList";
        const Value bundles = list ? answer["items"] : Value(json::Array{answer});
        if (!bundles.is_array()) continue;
        for (const Value& bundle : bundles.as_array()) {
          const Value& name = bundle["metadata"]["name"];
          if (!name.is_string() || name.as_string().empty()) continue;
          writer.write("agents", name.as_string(), bundle);
          names.push_back(name);
          ++done_;
          progress();
        }
        continue;
      }
      const Kind& k = *kr.put;
      const std::vector<std::string> listed = _names(answer[k.listing_key]);
      items_.assign(listed.size(), Read{});
      counted_.assign(listed.size(), false);
      for (std::size_t i = 0; i < listed.size(); ++i) items_[i].path = item_path(k, listed[i]);
      next_item_ = 0;
      for (current_ = 0; current_ < listed.size(); ++current_) {
        const Value item = take_item(current_);
        const std::string& name = listed[current_];
        const Value spec = project(item.is_object() ? item : Value::object(), kr.fields);
        writer.write(k.directory, name, doc(kr.kind, name, spec));
        names.push_back(name);
        if (!counted_[current_]) {
          counted_[current_] = true;
          ++done_;
        }
        progress();
      }
      items_.clear();
      counted_.clear();
      current_ = next_item_ = 0;
    }
    Value summary = Value::object();
    summary.set("directory", directory_);
    summary.set("written", std::move(written));
    summary.set("skipped", std::move(skipped));
    return ExportResult{std::move(summary), writer.files()};
  }

 private:
  void plan() {
    bool reads = false;
    for (const std::string& kind : ORDER) {
      if (!chosen(kinds_, kind)) continue;
      KindRun& kr = runs_.emplace_back();
      kr.kind = kind;
      kr.put = put_kind(kind);
      if (kr.put == nullptr) {
        kr.supported = s_.supports("GET", EXPORT_PATH);
        kr.listing.path = EXPORT_PATH;
      } else {
        kr.supported =
            s_.supports("GET", kr.put->list_path) && s_.supports("PUT", item_template(*kr.put));
        if (kr.supported) kr.fields = s_.body_fields("PUT", item_template(*kr.put));
        kr.listing.path = kr.put->list_path;
      }
      reads = reads || kr.supported;
    }
    if (pace_.parallel == 1 || !reads) return;
    reader_ = std::make_unique<ReadAhead>(pace_.parallel);
    // The service-account exchange, once, on this thread and before any read.
    (void)s_.authed();
  }

  // The listing of kind `at`, the next kind's sent ahead while this one's items are read
  // (only the two are held: a listing may be large).
  Value take_listing(std::size_t at) {
    if (!reader_) return s_.get(runs_[at].listing.path);
    for (std::size_t k = at, ahead = 0; k < runs_.size() && ahead < 2; ++k) {
      if (!runs_[k].supported) continue;
      if (runs_[k].listing.ticket == NONE) submit(runs_[k].listing);
      ++ahead;
    }
    return take(runs_[at].listing);
  }

  void submit(Read& r) {
    Read* slot = &r;
    r.ticket = reader_->submit([this, slot](const std::atomic<bool>& cancel) {
      Session::HeldLog hold(slot->log);
      RequestOptions opts;
      opts.cancel = &cancel;
      slot->answer = s_.get(slot->path, opts);
    });
  }

  Value take(Read& r) {
    if (!reader_) return s_.get(r.path);
    try {
      reader_->wait(r.ticket, [this] { progress(); });
    } catch (const Interrupted&) {
      throw;
    } catch (...) {
      s_.write_log(r.log);
      throw;
    }
    s_.write_log(r.log);
    return std::move(r.answer);
  }

  // Item `i` of the kind at hand, the reads after it submitted up to twice the requests in
  // flight ahead (so that answers waiting to be used stay few).
  Value take_item(std::size_t i) {
    if (!reader_) return s_.get(items_[i].path);
    for (; next_item_ < items_.size() && next_item_ < i + 2 * pace_.parallel; ++next_item_) {
      submit(items_[next_item_]);
    }
    return take(items_[i]);
  }

  // An item is done when its read ends, whether or not its turn has come.
  void progress() {
    if (!pace_.on_progress) return;
    if (reader_) {
      for (std::size_t i = current_; i < next_item_; ++i) {
        if (!counted_[i] && reader_->ended(items_[i].ticket)) {
          counted_[i] = true;
          ++done_;
        }
      }
    }
    pace_.on_progress(done_);
  }

  Session& s_;
  const std::string& directory_;
  const std::vector<std::string>& kinds_;
  const Pace& pace_;
  std::deque<KindRun> runs_;           // a deque: the jobs hold the addresses of its listings
  std::vector<Read> items_;            // the items of the kind at hand
  std::vector<bool> counted_;          // items counted as done for the progress line
  std::unique_ptr<ReadAhead> reader_;  // after runs_ and items_: its jobs write there
  std::size_t current_ = 0;            // the item at hand
  std::size_t next_item_ = 0;          // the first item not yet submitted
  std::size_t done_ = 0;
};

}  // namespace

ExportResult export_resources(Session& s, const std::string& directory,
                              const std::vector<std::string>& kinds, const Pace& pace) {
  ExportRun run(s, directory, kinds, pace);
  return run.run();
}

}  // namespace vantrel::cli
