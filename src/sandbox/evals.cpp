// Eval datasets and runs (a run takes a few seconds, scaled by pace), their jobs, and replays.
#include "sandbox/groups.h"

namespace vantrel::sandbox {

namespace {

constexpr Named EVAL_RUNS{"evals", "eval run"};

constexpr double RUN_SECONDS = 3.0;

// Pairs a score with n, the number of items it was taken over.
json::Value metric(double value, std::int64_t n) {
  json::Value m = json::Value::object();
  m.member("value") = value;
  m.member("n") = n;
  return m;
}

// The run as it reads now: running until its deadline, then its scripted result.
json::Value run_now(const json::Value& run) {
  // Changes go to a copy and are not written back. The stored run keeps due_ms, and each read
  // works out its state again from the clock, so no timer or worker has to finish a run.
  json::Value out = run;
  if (Store::now_ms() < run["due_ms"].as_int()) {
    out.member("status") = "running";
    return out;
  }
  const std::int64_t n = run["items"].as_int();
  out.member("status") = "completed";
  out.member("passed") = true;
  out.member("error") = "";
  json::Value metrics = json::Value::object();
  metrics.member("accuracy") = metric(0.925, n);
  metrics.member("groundedness") = metric(0.871, n);
  metrics.member("refusal_rate") = metric(0.05, n);
  // Three items count as failed: a dataset of 40 gives 37, which agrees with the accuracy of 0.925
  // above.
  metrics.member("passed_items") = metric(static_cast<double>(n - 3), n);
  out.member("metrics") = std::move(metrics);
  const std::string baseline = run.get_string("baseline");
  // Without a baseline, or with "none", the result has no comparison member at all.
  if (!baseline.empty() && baseline != "none") {
    json::Value cmp = json::Value::object();
    cmp.member("passed") = true;
    // "pinned" and "latest" both stand for the fixed run_0; other text is returned as it was sent,
    // without a lookup.
    cmp.member("baseline") = baseline == "pinned" || baseline == "latest" ? "run_0" : baseline;
    const std::pair<const char*, double> base[] = {
        {"accuracy", 0.9}, {"groundedness", 0.88}, {"refusal_rate", 0.05}};
    for (const auto& [name, b] : base) {
      json::Value m = json::Value::object();
      m.member("baseline") = b;
      m.member("regressed") = false;
      cmp.member("metrics").member(name) = std::move(m);
    }
    out.member("comparison") = std::move(cmp);
  }
  // The deadline is bookkeeping of the store and is left out of a finished run.
  out.as_object().erase("due_ms");
  return out;
}

}  // namespace

void add_eval_routes(StoreRoutes& r) {
  r.get("/api/evals/datasets", [](Call&, Store& s) { return one("datasets", s.data["datasets"]); });

  r.post("/api/evals/runs", [](Call& c, Store& s) {
    const std::string dataset = c.required_text("dataset");
    const std::string agent = c.text("agent");
    const std::string baseline = c.text("baseline");
    const double allowed_drop = c.real("allowed_drop", 0);
    (void)c.array("evaluators");
    (void)c.text("split");
    const json::Value* set = nullptr;
    for (const json::Value& d : s.data["datasets"].as_array())
      if (d.get_string("name") == dataset) set = &d;
    if (set == nullptr) not_found("dataset '" + dataset + "'");
    const std::string agent_key = agent.substr(0, agent.find('@'));
    if (!agent_key.empty()) AGENTS.at(s, agent_key);
    const std::string run_id = s.next_id("run_", 1);
    const std::string job_id = s.next_id("job_", 1);
    json::Value run = json::Value::object();
    run.member("id") = run_id;
    run.member("dataset") = dataset;
    run.member("dataset_version") = (*set)["version"];
    run.member("agent") = agent_key.empty() ? (*set)["agent"] : json::Value(agent_key);
    run.member("baseline") = baseline;
    run.member("allowed_drop") = allowed_drop;
    run.member("items") = (*set)["items"];
    run.member("job") = job_id;
    run.member("due_ms") = s.due_in(RUN_SECONDS);
    s.data.member("evals").member(run_id) = run;
    s.audit(c.user, "eval.start", "dataset/" + dataset, one("run", run_id));
    c.status(202);
    json::Value out = json::Value::object();
    out.member("run").member("id") = run_id;
    out.member("job").member("id") = job_id;
    return out;
  });

  r.get("/api/jobs/{id}", [](Call& c, Store& s) {
    for (const auto& [id, run] : s.data["evals"].as_object()) {
      if (run.get_string("job") != c.param("id")) continue;
      json::Value job = json::Value::object();
      job.member("id") = c.param("id");
      job.member("kind") = "eval";
      job.member("status") = run_now(run)["status"] == json::Value("running") ? "running" : "done";
      job.member("error") = "";
      return one("job", std::move(job));
    }
    not_found("job '" + c.param("id") + "'");
  });

  r.get("/api/evals/runs/{id}",
        [](Call& c, Store& s) { return run_now(EVAL_RUNS.at(s, c.param("id"))); });

  r.post("/api/replays", [](Call& c, Store& s) {
    const std::string candidate = c.required_text("candidate_id");
    const double tickets = c.real("tickets", 50);
    if (tickets < 1 || tickets > 200) invalid("tickets must be from 1 to 200");
    const std::string id = s.next_id("replay_", 1);
    s.audit(c.user, "replay.run", "candidate/" + candidate, one("replay", id));
    json::Value out = json::Value::object();
    out.member("id") = id;
    out.member("candidate_id") = candidate;
    out.member("tickets") = static_cast<std::int64_t>(tickets);
    out.member("changed_tickets") = static_cast<std::int64_t>(tickets) / 10;
    json::Value checks = json::Value::array();
    const std::pair<const char*, double> rows[] = {{"resolution_rate", 0.81},
                                                   {"escalations", 0.12}};
    for (const auto& [name, base] : rows) {
      json::Value ch = json::Value::object();
      ch.member("check") = name;
      ch.member("baseline") = base;
      ch.member("candidate") = base + 0.01;
      ch.member("passed") = true;
      checks.push_back(std::move(ch));
    }
    out.member("acceptance").member("passed") = true;
    out.member("acceptance").member("checks") = std::move(checks);
    return out;
  });
}

}  // namespace vantrel::sandbox
