/*
 * Turns a verb's result into output. _emit picks JSON or a table; table_text makes two passes over
 * the rows, first cleaning each cell and measuring the columns, then padding the lines to those
 * widths. The remaining functions prepare or print single lines, with warnings kept apart from the
 * results on stdout.
 */
#include "cli/vtl/emit.h"

#include <algorithm>

#include "cli/output/output.h"
#include "cli/output/values.h"
#include "vantrel/json/json.h"

namespace vantrel::cli::vtl {

std::string cell_text(const json::Value& v) {
  if (v.is_null()) return "-";
  if (v.is_string()) return v.as_string();
  if (v.is_bool()) return v.as_bool() ? "true" : "false";
  if (v.is_double()) return shortest(v.as_double());
  if (v.is_integer()) return json::write_plain(v);
  return json::write_compact(v);
}

std::string table_text(const Console& con, const Table& table) {
  if (table.size() < 2) return "(nothing to show)\n";
  std::vector<std::vector<std::string>> cells;
  std::vector<std::size_t> widths;
  for (const auto& row : table) {
    // Must be taken before the emplace_back below, which makes `cells` non-empty.
    const bool header = cells.empty();
    std::vector<std::string>& texts = cells.emplace_back();
    for (std::size_t i = 0; i < row.size(); ++i) {
      const std::string* own = own_text(con, row[i]);
      std::string text = own != nullptr ? *own : cell_text(row[i]);
      // Headers, orva's own cells, nulls and booleans are not masked, so a secret that happens to
      // equal such a word cannot blank it out.
      if (own == nullptr && !header && !row[i].is_null() && !row[i].is_bool())
        text = redact(con, text);
      // Made visible after masking, so that redact() sees the text unescaped.
      texts.push_back(visible(text, Lines::Replace));
      // Rows may differ in length; the widths grow to the longest one.
      if (widths.size() <= i) widths.push_back(0);
      widths[i] = std::max(widths[i], visible_len(texts.back()));
    }
  }
  auto line_of = [&](const std::vector<std::string>& texts) {
    std::string line;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (i > 0) line += "  ";
      line += texts[i];
      // The subtraction cannot wrap, since each width is the maximum over its column: widths 5 and
      // a text of 3 give 2 blanks.
      line.append(widths[i] - visible_len(texts[i]), ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line + "\n";
  };
  std::string out = line_of(cells.front());
  std::vector<std::string> dashes;
  for (std::size_t w : widths) dashes.emplace_back(w, '-');
  out += line_of(dashes);
  for (std::size_t r = 1; r < cells.size(); ++r) out += line_of(cells[r]);
  return out;
}

void _emit(Ctx& ctx, const json::Value& payload, const std::optional<Table>& table) {
  if (ctx.g.json || !table) {
    ctx.con.out() << to_json(payload) << "\n" << std::flush;
    return;
  }
  ctx.con.out() << table_text(ctx.con, *table) << std::flush;
}

std::string one_line(const Ctx& ctx, std::string_view text) {
  return from_outside(ctx.con, text, Lines::Replace);
}

void print_line(Ctx& ctx, const std::string& text) {
  ctx.con.out() << for_person(ctx.con, text) << "\n" << std::flush;
}

void warn(Ctx& ctx, const std::string& text) { note(ctx.con, visible(text)); }

}  // namespace vantrel::cli::vtl
