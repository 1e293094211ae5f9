// `orva try`: the command tree's side of the public sample systems (cli/chat/sample.cpp).
#include <memory>
#include <string>
#include <string_view>

#include <CLI/CLI.hpp>

#include "cli/base/registry.h"
#include "cli/base/strings.h"
#include "cli/chat/sample.h"
#include "cli/client/url.h"

namespace vantrel::cli {

namespace {

// The vendor's public site as the description names it: the build's URL without its scheme.
std::string public_site() {
  std::string_view url = ORVA_PUBLIC_URL;
  // The 3 is the length of "://". A URL without a scheme is left whole.
  if (auto scheme = url.find("://"); scheme != std::string_view::npos)
    url.remove_prefix(scheme + 3);
  return std::string(without_trailing_slashes(url));
}

}  // namespace

void register_try(Tree& tree) {
  // Filled during parsing and read by the callback, which shares ownership so that it outlives
  // this function.
  auto o = std::make_shared<TryArgs>();
  CLI::App* c = tree.command(
      tree.root(), "try", "try Orva on a sample system, no sign-up",
      [o](Args& a) { return cmd_try(a, *o); }, OptionSet::None,
      "Ask Orva to work in one of the public sample systems of invented companies that " +
          public_site() +
          " serves. Changes are proposed, applied when you approve them, and "
          "signed into the sample's audit trail. No sign-up; nothing real is touched.");
  c->add_option("MESSAGE", o->message, "what to ask; omit for a prompt");
  // The empty description removes the validator's own list from the help, and type_name shows the
  // choices instead. That text is written by hand, so it must be changed together with WORLDS.
  c->add_option("--world", o->world, "the sample system (default: ask)")
      ->check(CLI::IsMember(WORLDS).description(""))
      ->type_name("{service-desk,crm,hr,sap,finance}");
  CLI::Option* yes = c->add_flag("-y,--yes", o->yes, "approve a proposed change without asking");
  CLI::Option* no = c->add_flag("-n,--no", o->no, "reject a proposed change without asking");
  // Giving both flags is a parse error, so cmd_try does not have to choose between them. With
  // neither, the user is asked.
  yes->excludes(no);
  // CLI11 hides an option in the empty group from the help but still accepts it.
  c->add_option("--try-url", o->try_url)->group("");
}

}  // namespace vantrel::cli
