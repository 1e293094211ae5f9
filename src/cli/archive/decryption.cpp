#include "cli/archive/decryption.h"

#include <utility>

#include "cli/archive/errors.h"
#include "cli/archive/event_block.h"
#include "cli/archive/event_reader.h"
#include "cli/archive/plain_chunks.h"
#include "cli/base/helpers.h"

namespace vantrel::cli::archive {

void Decryption::landed(const std::string& kept, std::uint64_t size) {
  start(kept);
  landing_.landed(size);
}

void Decryption::finish(const std::string& kept, Progress& progress) {
  start(kept);
  landing_.complete();
  pass_->wait([&] {
    progress.update("decrypted " + byte_size(static_cast<double>(pass_->plaintext_bytes())));
  });
  pass_->check_decrypted();
  if (out_failure_) std::rethrow_exception(out_failure_);
  pass_->check_events();
  Authenticated seen = pass_->authenticated();
  pass_.reset();
  if (writer_) {
    // The events are in the temporary file already.
    std::size_t n = writer_->finish();
    out_->commit();
    progress.clear();
    note_written(a_.con, o_, n);
    return;
  }
  write_checked(kept, seen, progress);
}

void Decryption::start(const std::string& kept) {
  if (pass_) return;
  if (!o_.out.empty() && !OutFile::direct(o_.out)) {
    try {
      out_.emplace(o_.out);
      writer_.emplace(a_.con, o_, false, &*out_);
    } catch (const WriteError&) {
      // Reported once the file is known to decrypt; the pass only checks meanwhile.
      out_failure_ = std::current_exception();
    }
  }
  EventReader::OnBlock on_block = [](EventBlock&&) {};
  if (writer_) on_block = [this](EventBlock&& block) { writer_->add(std::move(block)); };
  pass_.emplace(kept, identity_, landing_, writer_ ? EventForm::line : EventForm::checked,
                std::move(on_block));
}

// Cleartext bound straight for its target (standard output, a FIFO) can never be taken back,
// so it is written in a pass of its own once the first pass has checked every line. Each chunk
// is released only as the first pass authenticated it, so its lines are those checked.
void Decryption::write_checked(const std::string& kept, Authenticated& seen, Progress& progress) {
  const bool to_stdout = o_.out.empty();
  progress.clear();
  std::optional<OutFile> out;
  if (!to_stdout) out.emplace(o_.out);
  EventWriter writer(a_.con, o_, _fmt(a_) == "yaml", out ? &*out : nullptr);
  std::uint64_t written = 0;
  {
    EventReader reader(writer.form(), [&](EventBlock&& block) { writer.add(std::move(block)); });
    each_plain_chunk(
        kept, identity_,
        [&](std::string_view plain) {
          written += plain.size();
          if (!to_stdout) progress.update("written " + byte_size(static_cast<double>(written)));
          reader.feed(plain);
        },
        {}, seen, TagUse::expect);
    reader.finish();
  }
  progress.clear();
  std::size_t n = writer.finish();
  if (out) {
    out->commit();
    note_written(a_.con, o_, n);
  }
}

}  // namespace vantrel::cli::archive
