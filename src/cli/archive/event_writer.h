// The events of an archive written as the output asks, as they come.
//
// With --out (an OutFile), JSON lines, one canonical event per line. Otherwise the object with
// `meeting` and `events` on standard output: JSON written piece by piece in the indented form of
// the output layer, so a long list is never held whole; YAML built whole, as its layout needs
// the whole list.
//
// The console, the options and the OutFile belong to the caller and outlive the writer, which
// writes into the OutFile but leaves its commit() to the caller. add() is called by one thread
// at a time (the delivery thread of an EventReader, say), finish() after the last add().
#pragma once

#include <cstddef>
#include <string_view>

#include "cli/archive/event_block.h"
#include "cli/archive/open_options.h"
#include "cli/archive/out_file.h"
#include "cli/base/console.h"
#include "vantrel/json/value.h"

namespace vantrel::cli::archive {

class EventWriter {
 public:
  // Into `out`, or standard output as YAML (`yaml`) or JSON when `out` is null.
  EventWriter(Console& con, const OpenOptions& o, bool yaml, OutFile* out)
      : con_(con), o_(o), yaml_(yaml), out_(out) {}
  EventWriter(const EventWriter&) = delete;
  EventWriter& operator=(const EventWriter&) = delete;

  // The form the blocks given to add() must be formatted in.
  EventForm form() const;

  // Writes the events of `block` (or keeps them, for YAML). Throws WriteError.
  // REQUIRES: `block` is in form().
  void add(EventBlock&& block);

  // Ends the output and returns the number of events. Throws WriteError.
  std::size_t finish();

 private:
  void write(std::string_view text);
  // Throws the WriteError of standard output, which says why.
  [[noreturn]] void stdout_failed();

  Console& con_;
  const OpenOptions& o_;
  bool yaml_;
  OutFile* out_;
  json::Value all_ = json::Value::array();
  std::size_t count_ = 0;
};

// Notes on standard error that `n` events of the meeting were written to --out.
void note_written(Console& con, const OpenOptions& o, std::size_t n);

inline EventForm EventWriter::form() const {
  return out_ != nullptr ? EventForm::line : yaml_ ? EventForm::value : EventForm::item;
}

}  // namespace vantrel::cli::archive
