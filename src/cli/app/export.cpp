/*
 * Builds the Markdown copy of a session and the name of the file it goes into. The text is
 * collected as a list of lines, a title and source header followed by the exported items in order,
 * and joined at the end. Both functions take the local time from the caller and touch neither the
 * clock nor the disk.
 */
#include "cli/app/export.h"

#include "cli/app/steps.h"
#include "cli/app/text.h"

namespace vantrel::cli::app {

std::string export_file_name(const std::string& title, const std::string& key,
                             const std::tm& local) {
  std::string name;
  bool dash = false;
  // A run of other characters becomes one dash, written only when a letter or digit follows, so
  // "VPN: down!" gives "vpn-down" with no dash at either end.
  for (char c : lower(title.empty() ? key : title)) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      if (dash && !name.empty()) name += '-';
      dash = false;
      name += c;
    } else {
      dash = true;
    }
  }
  // The name is plain ASCII by now, so the cut cannot split a character.
  name = name.substr(0, 40);
  if (name.empty()) name = "session";
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  return "orva-" + name + "-" + stamp + ".md";
}

std::string export_text(const ExportSource& src, const std::tm& local) {
  char when[32];
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M", &local);
  std::vector<std::string> lines = {
      "# " + (src.title.empty() ? std::string("Session") : src.title) + " with " + src.agent_name,
      "", src.url + " \u00b7 " + when, ""};
  if (src.items) {
    for (const Item& it : *src.items) {
      switch (it.kind) {
        case ItemKind::You:
          lines.push_back("**You:** " + it.text);
          break;
        case ItemKind::Answer:
          lines.push_back("**" + src.agent_name + ":** " + strip_codes(it.text));
          break;
        case ItemKind::Steps:
          if (it.steps.is_array())
            for (const json::Value& step : it.steps.as_array())
              lines.push_back("- " + step_row_line(step));
          break;
        case ItemKind::Decided:
        case ItemKind::Line:
          lines.push_back("_" + trim(strip_codes(it.text)) + "_");
          break;
        default:
          // Goes on with the next item, so a skipped one leaves no blank line either.
          continue;  // notes and cards are not exported
      }
      lines.push_back("");
    }
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Newlines go between lines only; as the last entry is empty, the text ends in a single
    // newline.
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace vantrel::cli::app
