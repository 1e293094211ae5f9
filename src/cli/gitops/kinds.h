// The resource kinds of export and apply and their routes, shared by the module's operations
// (gitops.cpp) and its two runs over the network (export_run.cpp, apply_run.cpp). Internal to
// cli/gitops.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/client/session.h"

namespace vantrel::cli::kinds {

inline constexpr const char* NOT_SUPPORTED = "not supported by this server version";
inline constexpr const char* EXPORT_PATH = "/api/export";
inline constexpr const char* BUNDLE_APPLY_PATH = "/api/agents/apply";

// A kind written with a PUT of its record.
struct Kind {
  const char* kind;
  const char* directory;
  const char* list_path;
  const char* listing_key;
};

inline constexpr Kind KINDS[] = {
    {"Provider", "providers", "/api/llm/providers", "providers"},
    {"Guardrail", "guardrails", "/api/guardrails", "guardrails"},
    {"Policy", "policies", "/api/policies", "policies"},
    {"Trigger", "triggers", "/api/triggers", "triggers"},
};

// The PUT kind named `kind`, or nullptr (AgentBundle).
inline const Kind* put_kind(std::string_view kind) {
  for (const Kind& k : KINDS) {
    if (kind == k.kind) return &k;
  }
  return nullptr;
}

inline std::string item_path(const Kind& k, std::string_view name) {
  return std::string(k.list_path) + "/" + q(name);
}

// The route as the API description names it, for the lookups that concern the kind as a whole.
inline std::string item_template(const Kind& k) { return std::string(k.list_path) + "/{name}"; }

// Whether a name can stand as one path segment: the HTTP layer resolves "." and ".." segments
// away (they would address another resource), and q() leaves dots as they are.
inline bool addressable(std::string_view name) { return name != "." && name != ".."; }

inline std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out.append(separator);
    out.append(item);
  }
  return out;
}

}  // namespace vantrel::cli::kinds
