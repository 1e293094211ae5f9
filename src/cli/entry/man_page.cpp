/*
 * Turns the CLI11 command trees into roff manual pages: orva(1), one page for each top-level orva
 * command, and vtl(1). man_pages builds the orva tree and passes it down with a Texts, which adds
 * the descriptions, examples and handed-on words kept in Tree::State. The page builders collect
 * leaf commands with leaves_of and append to a Page in reading order. Plain text is escaped by
 * roff_text on its way in, through bold, italic, paragraph and the like; Page::line escapes
 * nothing and takes finished roff.
 */
#include "cli/entry/man_page.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <optional>
#include <utility>

#include <CLI/CLI.hpp>

#include "cli/base/help_format.h"
#include "cli/base/tree_state.h"
#include "cli/entry/main_entry.h"
#include "cli/vtl/vtl.h"

namespace vantrel::cli {

namespace {

using Apps = std::vector<const CLI::App*>;

// A code point from `s` at `i` (advanced past it); a byte that is not UTF-8 stands for itself.
unsigned next_code_point(std::string_view s, std::size_t& i) {
  // The lead byte tells how many bytes follow and which of its own bits count. For E2 80 94 two
  // follow: 0xE2 & 0x0F is 2, the next byte makes it 0x80, and the last gives 0x2014.
  const auto b = static_cast<unsigned char>(s[i++]);
  std::size_t more = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
  unsigned cp = more == 3 ? b & 0x07u : more == 2 ? b & 0x0Fu : more == 1 ? b & 0x1Fu : b;
  // The size check keeps a sequence cut off at the end of the text from being read past it; the
  // bits gathered so far are returned.
  for (; more > 0 && i < s.size(); --more)
    cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3Fu);
  return cp;
}

// Takes plain text and returns finished roff. Escaping the result again would turn its font
// changes into visible text.
std::string bold(std::string_view text) { return "\\fB" + roff_text(text) + "\\fR"; }
std::string italic(std::string_view text) { return "\\fI" + roff_text(text) + "\\fR"; }

std::string upper(std::string s) {
  // The cast to unsigned char is needed because std::toupper is undefined for the negative values
  // a plain char can hold.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The commands below `app` that run something, depth first in the order of the tree; `app`
// itself when it has none below it.
void leaves_of(const CLI::App& app, Apps& out) {
  // At least one command is added on every call, since a command without subcommands adds itself.
  // shared_options relies on this when it takes the first leaf.
  const Apps subs = subcommands_of(app);
  if (subs.empty()) out.push_back(&app);
  for (const CLI::App* sub : subs) leaves_of(*sub, out);
}

// What the pages read of a tree beyond CLI11's own: orva keeps longer descriptions, examples
// and the words a command hands on in its Tree::State; vtl has none of them.
struct Texts {
  // Null for vtl, whose page uses a plain Texts{}; the methods then fall back to CLI11's own text
  // or to nothing.
  const Tree::State* state = nullptr;

  std::string description(const CLI::App& app) const {
    if (state != nullptr)
      if (auto d = state->descriptions.find(&app); d != state->descriptions.end()) return d->second;
    return app.get_description();
  }
  std::vector<std::string> examples(const CLI::App& app) const {
    if (state != nullptr)
      if (auto e = state->examples.find(&app); e != state->examples.end()) return e->second;
    return {};
  }
  // (name, help) of the words `app` hands to another program, or nothing.
  std::optional<std::pair<std::string, std::string>> handed_on(const CLI::App& app) const {
    if (state == nullptr) return std::nullopt;
    auto p = state->passthrough.find(&app);
    if (p == state->passthrough.end()) return std::nullopt;
    // The displayed name is optional and falls back to "ARGS..."; an entry in passthrough is what
    // marks a command as handing words on.
    auto n = state->passthrough_names.find(&app);
    return std::make_pair(n != state->passthrough_names.end() ? n->second : "ARGS...", p->second);
  }
  std::string usage(const CLI::App& app) const {
    std::string line = state != nullptr && state->passthrough_names.count(&app) != 0
                           ? usage_line(app, state->passthrough_names.at(&app) + " ...")
                           : usage_line(app);
    // SYNOPSIS wants the bare command line, so the seven characters of "usage: " and one closing
    // newline are dropped. What is left has to begin with the command's path, which command_page
    // cuts off by length.
    line.erase(0, std::string_view("usage: ").size());
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
  }
};

// One option as the tag of its item: "-o, --output {table,json,yaml}", names bold, value italic.
std::string option_tag(const CLI::Option& opt) {
  std::string names = opt.get_name(false, true), tag;
  // CLI11 joins the names with commas. For "-o,--output" (11 characters) the first round takes
  // "-o" and moves start to 3; the second finds no comma, takes the rest and sets start to 12,
  // which ends the loop.
  for (std::size_t start = 0; start <= names.size();) {
    std::size_t comma = names.find(',', start);
    if (comma == std::string::npos) comma = names.size();
    if (!tag.empty()) tag += ", ";
    tag += bold(names.substr(start, comma - start));
    start = comma + 1;
  }
  // An option that expects no value, such as a plain flag, shows its names alone.
  if (opt.get_expected_max() != 0)
    tag += " " + italic(opt.get_type_name().empty() ? "VALUE" : opt.get_type_name());
  return tag;
}

// Each method appends whole lines, so the order of calls is the order on the page. Roff recognises
// a request at the start of a line, which is why requests are written as lines of their own.
class Page {
 public:
  Page(const std::string& name, const std::string& summary) {
    line(".\\\" Written from orva's command tree when orva was built.");
    // Upper-casing comes before escaping; the other way round, an escape such as \(em would become
    // \(EM.
    line(".TH " + roff_text(upper(name)) +
         " 1 \"\" \"orva " ORVA_CLIENT_VERSION "\" \"User Commands\"");
    // Commands and options are never hyphenated, and long ones do not stretch a line.
    line(".nh");
    line(".ad l");
    section("NAME");
    // Tools such as whatis and apropos take the page's name and summary from this line, divided at
    // the \-.
    line(roff_text(name) + " \\- " + roff_text(summary));
  }

  // The title is written unescaped, so callers pass fixed words that need no escaping; subsection
  // titles come from command paths and are escaped.
  void section(const std::string& title) { line(".SH \"" + title + "\""); }
  void subsection(const std::string& title) { line(".SS \"" + roff_text(title) + "\""); }
  void paragraph(std::string_view text) {
    line(".PP");
    line(roff_text(text));
  }
  // The tag is finished roff, from bold, italic or option_tag, while the text is plain. .TP takes
  // the next line as the tag. An empty text is left out because a blank line would print as extra
  // space.
  void item(const std::string& tag, std::string_view text) {
    line(".TP");
    line(tag);
    if (!text.empty()) line(roff_text(text));
  }
  void synopsis(const std::string& command, const std::string& rest) {
    // The rest has to bring its own leading space, as nothing is put between it and the command.
    // The .br after it keeps several synopses from running together into one paragraph.
    line(bold(command) + roff_text(rest));
    line(".br");
  }
  void example_lines(const std::vector<std::string>& lines) {
    line(".PP");
    // .RS 4 indents the block and .nf keeps each example on its own line. Both are undone
    // afterwards, or the rest of the page would be set the same way.
    line(".RS 4");
    line(".nf");
    for (const std::string& l : lines) line(roff_text(l));
    line(".fi");
    line(".RE");
  }
  void line(const std::string& text) { out_ += text + "\n"; }
  std::string text() const { return out_; }

 private:
  std::string out_;
};

// An option as its page shows it: the tag and the help text.
using Described = std::pair<std::string, std::string>;

// Options are compared by tag and help text together, so two of the same name with different help
// count as different options.
Described described(const CLI::Option& opt) { return {option_tag(opt), opt.get_description()}; }

// The arguments and options of `app`, leaving out the options in `shared` (described once for
// the whole page).
void arguments_and_options(Page& page, const Texts& texts, const CLI::App& app,
                           const std::vector<Described>& shared) {
  for (const CLI::Option* opt : positionals(app)) {
    std::string tag = italic(opt->get_name());
    // An argument that accepts several values is marked, so it shows as its name followed by "
    // ...".
    if (opt->get_items_expected_max() > 1) tag += " ...";
    page.item(tag, opt->get_description());
  }
  if (auto words = texts.handed_on(app); words && !words->second.empty())
    page.item(italic(words->first), words->second);
  for (const CLI::Option* opt : visible_options(app)) {
    const Described d = described(*opt);
    if (std::find(shared.begin(), shared.end(), d) == shared.end()) page.item(d.first, d.second);
  }
}

// The options every one of `leaves` takes alike (described once, under OPTIONS), in the order
// of the first. An option of the same name that means something else in one of them (env
// add's own --url) is described with its command.
std::vector<Described> shared_options(const Apps& leaves) {
  std::vector<Described> shared;
  // Testing the first leaf's options is enough, since one missing there cannot be common to all.
  // With a single leaf, each of its visible options counts as shared and ends up under OPTIONS.
  for (const CLI::Option* opt : visible_options(*leaves.front())) {
    const Described d = described(*opt);
    bool everywhere = true;
    for (const CLI::App* leaf : leaves) {
      bool found = false;
      for (const CLI::Option* o : visible_options(*leaf)) found = found || described(*o) == d;
      everywhere = everywhere && found;
    }
    if (everywhere) shared.push_back(d);
  }
  return shared;
}

// Goes into orva(1) and each command page. vtl(1) writes its own list, because its status 2 means
// something else: the call worked but the answer is no.
void exit_status_of_orva(Page& page) {
  page.section("EXIT STATUS");
  const std::pair<const char*, const char*> statuses[] = {
      {"0", "done"},
      {"1", "any other failure; also a command group run without its subcommand"},
      {"2", "a usage error, or a request the program or the server found invalid"},
      {"3", "no credential, a credential refused, or a permission missing"},
      {"4", "the thing named does not exist"},
      {"5",
       "pending, declined, refused or blocked (a change waiting for approval, a dry run "
       "with changes)"},
      {"130", "interrupted (Ctrl-C)"},
  };
  for (const auto& [status, meaning] : statuses) page.item(bold(status), meaning);
}

// Only orva(1) carries this table; the command pages name a few variables and refer to it, so a
// new variable is described here.
void environment_of_orva(Page& page) {
  page.section("ENVIRONMENT");
  const std::pair<const char*, const char*> vars[] = {
      {"ORVA_ENV", "the environment to use, when --env is not given"},
      {"ORVA_URL", "the instance URL, overriding the environment's"},
      {"ORVA_TOKEN",
       "the credential to use, over the stored one: a token, or a service "
       "account's svc/NAME:SECRET"},
      {"VANTREL_TOKEN", "the legacy command line's credential, used after ORVA_TOKEN"},
      {"ORVA_HOME", "where the configuration and credentials live (default ~/.orva)"},
      {"ORVA_OUTPUT", "the output format when -o is not given: table, json or yaml"},
      {"ORVA_VERBOSE", "set (and not 0): log each request, as -v does"},
      {"NO_COLOR", "present, whatever its value: no colour, as --no-color"},
      {"ORVA_FORCE_COLOR", "non-empty: colour even when the output is not a terminal"},
      {"ORVA_DEBUG", "non-empty: an unexpected failure ends with the runtime's full diagnostic"},
      {"ORVA_MAX_RESPONSE_MB", "the largest answer taken from the instance, in MiB (default 256)"},
      {"ORVA_GATEWAY_TOKEN", "the agent's gateway token for orva run claude"},
      {"ORVA_TRY_URL", "the sample system orva try talks to"},
      {"BROWSER", "the program that opens the sign-in page"},
  };
  for (const auto& [name, meaning] : vars) page.item(bold(name), meaning);
}

void files_of_orva(Page& page) {
  page.section("FILES");
  page.item(italic("~/.orva/config"),
            "the environments (instances) and the current one; under ORVA_HOME when it is set");
  page.item(italic("~/.orva/credentials"),
            "one credential per environment, mode 0600; never a password");
}

void see_also(Page& page, const std::vector<std::string>& pages) {
  page.section("SEE ALSO");
  // .BR sets its arguments in bold and roman by turns and joins them without a space, giving a
  // bold name and a roman "(1),". The last entry gets no comma.
  for (std::size_t i = 0; i < pages.size(); ++i)
    page.line(".BR " + roff_text(pages[i]) + " (1)" + (i + 1 < pages.size() ? "," : ""));
}

// The page header, its file name and the references from orva(1) are all built from this, so they
// stay in agreement: agents gives orva-agents and orva-agents.1.
std::string page_name(const CLI::App& cmd) { return "orva-" + cmd.get_name(); }

ManPage orva_page(const CLI::App& root, const Texts& texts) {
  Page page("orva", "the Halvrin / Vantrel command line");
  page.section("SYNOPSIS");
  page.synopsis("orva", " [OPTIONS] COMMAND [ARGS...]");
  page.synopsis("orva", " help [COMMAND...]");
  page.section("DESCRIPTION");
  page.paragraph(texts.description(root));
  page.paragraph(
      "Each command is described in its own page, such as orva-agents(1); `orva help COMMAND` "
      "and `orva COMMAND --help` print its help. At a terminal, orva without a command opens the "
      "full-screen app.");
  page.section("COMMANDS");
  std::vector<std::string> pages;
  for (const CLI::App* cmd : subcommands_of(root)) {
    page.item(bold(cmd->get_name()), cmd->get_description() + " (" + page_name(*cmd) + "(1))");
    pages.push_back(page_name(*cmd));
  }
  page.section("OPTIONS");
  page.paragraph(
      "These stand before the command word; -o, --env and --url may follow it too, and win "
      "there.");
  // With an empty shared list nothing is left out, so the visible global options are all described
  // here.
  arguments_and_options(page, texts, root, {});
  exit_status_of_orva(page);
  environment_of_orva(page);
  files_of_orva(page);
  page.section("EXAMPLES");
  std::vector<std::string> examples;
  for (const CLI::App* cmd : subcommands_of(root)) {
    Apps leaves;
    leaves_of(*cmd, leaves);
    for (const CLI::App* leaf : leaves) {
      // Each leaf that has examples gives just its first one: login has three in the table and
      // contributes `orva login`.
      const std::vector<std::string> lines = texts.examples(*leaf);
      if (!lines.empty()) examples.push_back(lines.front());
    }
  }
  page.example_lines(examples);
  // vtl(1) is written by vtl_page from a tree of its own, so the loop over orva's commands does
  // not add it.
  pages.push_back("vtl");
  see_also(page, pages);
  return {"orva.1", page.text()};
}

ManPage command_page(const CLI::App& cmd, const Texts& texts) {
  Page page(page_name(cmd), cmd.get_description());
  Apps leaves;
  leaves_of(cmd, leaves);
  page.section("SYNOPSIS");
  for (const CLI::App* leaf : leaves) {
    const std::string path = command_path(*leaf);
    // The path is cut from the usage so that it can be set in bold by itself; for "orva agents
    // list" that is 16 characters. A usage shorter than its path would make substr throw.
    page.synopsis(path, texts.usage(*leaf).substr(path.size()));
  }
  page.section("DESCRIPTION");
  page.paragraph(texts.description(cmd));
  const std::vector<Described> shared = shared_options(leaves);
  // True for a command without subcommands. Its options are all in shared already, so the call
  // adds only positionals and handed-on words. A group with a single subcommand takes the other
  // branch and still gets a COMMANDS section.
  if (leaves.size() == 1 && leaves.front() == &cmd) {
    arguments_and_options(page, texts, cmd, shared);
  } else {
    page.section("COMMANDS");
    for (const CLI::App* leaf : leaves) {
      page.subsection(command_path(*leaf));
      page.paragraph(texts.description(*leaf));
      arguments_and_options(page, texts, *leaf, shared);
    }
  }
  page.section("OPTIONS");
  for (const auto& [tag, help] : shared) page.item(tag, help);
  page.paragraph("The global options of orva(1) may stand before the command words.");
  exit_status_of_orva(page);
  page.section("ENVIRONMENT");
  page.paragraph(
      "ORVA_ENV, ORVA_URL, ORVA_TOKEN, ORVA_HOME, ORVA_OUTPUT, NO_COLOR and the other variables "
      "orva(1) lists.");
  page.section("FILES");
  page.paragraph("~/.orva/config and ~/.orva/credentials, or under ORVA_HOME (see orva(1)).");
  page.section("EXAMPLES");
  // Unlike orva(1), the page shows the full list of each leaf. When there is none, the fallback
  // drops the five characters of "orva " from the path, so the page for version shows `orva help
  // version`.
  std::vector<std::string> examples;
  for (const CLI::App* leaf : leaves)
    for (const std::string& line : texts.examples(*leaf)) examples.push_back(line);
  // Without examples of its own, the page shows how to read the same at the terminal.
  if (examples.empty()) examples.push_back("orva help " + command_path(cmd).substr(5));
  page.example_lines(examples);
  std::vector<std::string> related = {"orva"};
  // orva-vtl(1) covers the hand-over, so it also leads to vtl(1), where the verbs are described.
  if (cmd.get_name() == "vtl") related.push_back("vtl");
  see_also(page, related);
  return {page_name(cmd) + ".1", page.text()};
}

void verbs_of(Page& page, const CLI::App& app) {
  for (const CLI::App* sub : subcommands_of(app)) {
    Apps leaves;
    leaves_of(*sub, leaves);
    for (const CLI::App* leaf : leaves) {
      page.subsection(command_path(*leaf));
      page.paragraph(leaf->get_description());
      // The verb's help option is passed as the shared list, which keeps it out of the subsection;
      // OPTIONS mentions it once for all verbs. The pointer is null for a command without a help
      // option, and then nothing is left out.
      const CLI::Option* help = leaf->get_help_ptr();
      arguments_and_options(
          page, Texts{}, *leaf,
          help != nullptr ? std::vector{described(*help)} : std::vector<Described>{});
    }
  }
}

ManPage vtl_page() {
  // root and the command pointers taken from it refer into this tree, so the shared_ptr is held
  // until the page is finished.
  const std::shared_ptr<const CLI::App> tree = vtl::verb_tree();
  const CLI::App& root = *tree;
  Page page("vtl", "the legacy command line of a Vantrel instance");
  page.section("SYNOPSIS");
  page.synopsis("vtl", " [OPTIONS] VERB [ARGS...]");
  page.section("DESCRIPTION");
  page.paragraph(root.get_description() +
                 " The earlier command line, kept working beside orva: it signs in as a person "
                 "does (a user name and password) or as a service account, and --json gives "
                 "machine-readable output on every verb. orva hands its verbs to vtl, and `orva "
                 "vtl VERB ...` runs one against orva's current environment.");
  page.section("VERBS");
  verbs_of(page, root);
  page.section("OPTIONS");
  page.paragraph("These stand before the verb; every verb takes -h, --help.");
  arguments_and_options(page, Texts{}, root, {});
  page.section("EXIT STATUS");
  page.item(bold("0"), "done");
  page.item(bold("1"),
            "any error; a parse error; a CI gate that fails (eval run, replay, a refused plan)");
  page.item(bold("2"),
            "the call worked but the answer is no: ask got no reply, trigger fire was skipped, "
            "audit verify found problems, plan has changes pending, policy validate found the "
            "policy invalid");
  page.section("ENVIRONMENT");
  page.item(bold("VANTREL_URL"), "the instance URL when --url is not given");
  page.item(bold("VANTREL_TOKEN"), "the credential when --token is not given");
  page.item(bold("VANTREL_CLI_USER"), "the user name when --user is not given");
  page.item(bold("VANTREL_CLI_PASSWORD"), "the password when --password is not given");
  page.section("FILES");
  page.paragraph(
      "vtl keeps no state of its own; it reads and writes only the files its verbs are given "
      "(bundle and policy files, exports).");
  page.section("EXAMPLES");
  page.example_lines({"vtl --url https://orva.example.com agents",
                      "vtl plan -f bundle.json       # exit 0 nothing pending, 2 pending",
                      "vtl apply -f bundle.json --reason \"raise budget\""});
  see_also(page, {"orva", "orva-vtl"});
  return {"vtl.1", page.text()};
}

}  // namespace

// Makes plain text print literally. In an example line, --jq becomes \-\-jq and each apostrophe
// becomes \(aq, while a dot in mid-line stays as it is.
std::string roff_text(std::string_view text) {
  std::string out;
  bool line_start = true;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    // A line starting with a dot would be read as a request and vanish from the page; the
    // zero-width \& in front prevents that. An apostrophe at line start has the same power, but it
    // is replaced wherever it stands.
    if (line_start && c == '.') out += "\\&";
    line_start = c == '\n';
    if (static_cast<unsigned char>(c) >= 0x80) {
      const unsigned cp = next_code_point(text, i);
      if (cp == 0x2014) {
        out += "\\(em";
      } else if (cp == 0x2026) {
        out += "...";
      } else if (cp == 0x2192) {
        out += "\\(->";
      } else {
        char buf[16];
        // At least four hex digits are written, so 0xE9 gives \[u00E9]. The decoder yields at most
        // 21 bits, six digits, which fits the buffer with room to spare.
        std::snprintf(buf, sizeof buf, "\\[u%04X]", cp);
        out += buf;
      }
      // next_code_point has already moved i past the whole character, so the increment below must
      // be skipped.
      continue;
    }
    ++i;
    switch (c) {
      case '\\':
        out += "\\e";
        break;
      // A bare hyphen may be typeset as a typographic one, which breaks options copied from the
      // page; \- gives the minus sign.
      case '-':
        out += "\\-";
        break;
      case '`':
        out += "\\(ga";
        break;
      case '\'':
        out += "\\(aq";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::vector<ManPage> man_pages() {
  Parser parser = build_parser();
  // Texts points into the parser's tree and looks commands up by address, so it must be used with
  // this same parser and while it lives. The finished pages hold strings and can outlast both.
  const Texts texts{&parser.tree->state()};
  std::vector<ManPage> pages = {orva_page(*parser.app, texts)};
  for (const CLI::App* cmd : subcommands_of(*parser.app))
    pages.push_back(command_page(*cmd, texts));
  pages.push_back(vtl_page());
  return pages;
}

}  // namespace vantrel::cli
