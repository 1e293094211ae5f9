// A session written out as Markdown (/export, Ctrl+E): the file's name and its text.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "cli/app/item.h"

namespace vantrel::cli::app {

// "orva-{name}-{YYYYMMDD}-{HHMMSS}.md": {name} is `title` (else `key`) in lower case, every run
// of characters other than a-z and 0-9 as "-", no "-" at either end, at most 40 characters;
// "session" when nothing is left. `local` is the local time.
std::string export_file_name(const std::string& title, const std::string& key,
                             const std::tm& local);

// What the export writes for a session.
struct ExportSource {
  std::string title;  // "" gives "Session"
  std::string agent_name;
  std::string url;  // the instance URL
  const std::vector<Item>* items = nullptr;
};
// The Markdown text: heading, instance and date line, then one paragraph per message, answer,
// steps list and decision; notes and cards are left out. Ends with a line end.
std::string export_text(const ExportSource& src, const std::tm& local);

}  // namespace vantrel::cli::app
