/*
 * Writes formatted blocks to the OutFile or standard output, or gathers their values for YAML.
 * add() takes the blocks in order and finish() closes the printed object, relying on the count of
 * events so far to know whether the list was opened.
 */
#include "cli/archive/event_writer.h"

#include <string>
#include <utility>

#include "cli/archive/errors.h"
#include "cli/output/output.h"
#include "vantrel/json/json.h"

namespace vantrel::cli::archive {

void EventWriter::add(EventBlock&& block) {
  // An empty item block has no leading ",\n", so substr(2) below would throw.
  if (block.count == 0) return;
  if (form() == EventForm::value) {
    for (json::Value& v : block.values) all_.push_back(std::move(v));
  } else if (form() == EventForm::item && count_ == 0) {
    // The first item opens the list instead of following one.
    write("{\n  \"events\": [\n");
    // Drops the ",\n" and keeps the four spaces of indentation.
    write(std::string_view(block.text).substr(2));
  } else {
    write(block.text);
  }
  count_ += block.count;
}

std::size_t EventWriter::finish() {
  if (out_ == nullptr) {
    json::Value meeting(o_.meeting);
    if (yaml_) {
      json::Value payload = json::Value::object();
      payload.member("meeting") = std::move(meeting);
      payload.member("events") = std::move(all_);
      emit(con_, "yaml", payload);
    } else {
      // Without events add() never opened the list, so it is opened and closed here.
      write(count_ == 0 ? "{\n  \"events\": []" : "\n  ]");
      write(",\n  \"meeting\": " + json::write_pretty(meeting) + "\n}\n");
    }
    // Buffered text may fail only when flushed, so the stream is tested afterwards.
    con_.out().flush();
    if (!con_.out()) stdout_failed();
  }
  return count_;
}

void EventWriter::stdout_failed() {
  con_.out_failure_told = true;
  throw WriteError("cannot write the events to standard output: " + con_.out_failure());
}

void EventWriter::write(std::string_view text) {
  if (out_ != nullptr) {
    out_->write(text);
  } else {
    con_.out() << text;
    if (!con_.out()) stdout_failed();
  }
}

void note_written(Console& con, const OpenOptions& o, std::size_t n) {
  note(con, "meeting " + from_outside(con, o.meeting) + ": " + std::to_string(n) +
                " events written to " + from_outside(con, o.out));
}

}  // namespace vantrel::cli::archive
