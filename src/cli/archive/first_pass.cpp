/*
 * Decrypts the landing file on a thread of its own through each_plain_chunk and feeds the
 * plaintext to an EventReader. Failures are stored, AgeError apart from the rest, and rethrown by
 * the checks on the owner's thread. Releasing done_ last makes those fields visible to whoever
 * returns from wait().
 */
#include "cli/archive/first_pass.h"

#include <chrono>
#include <utility>

#include "vantrel/agecrypt/age_error.h"

namespace vantrel::cli::archive {

FirstPass::FirstPass(std::string path, std::string_view identity, Landing& landing, EventForm form,
                     EventReader::OnBlock on_block)
    : path_(std::move(path)),
      identity_(identity),
      landing_(landing),
      form_(form),
      on_block_(std::move(on_block)),
      thread_([this] { run(); }) {}

FirstPass::~FirstPass() {
  landing_.cancel();
  thread_.join();
}

void FirstPass::wait(const std::function<void()>& waiting) {
  while (!done_.try_acquire_for(std::chrono::milliseconds(100))) waiting();
  // Puts the permit back, so a second wait() returns at once.
  done_.release();
}

void FirstPass::check_decrypted() const {
  if (age_failure_) std::rethrow_exception(age_failure_);
}

void FirstPass::check_events() const {
  if (failure_) std::rethrow_exception(failure_);
}

void FirstPass::run() {
  try {
    EventReader reader(form_, on_block_);
    bool reading = true;
    each_plain_chunk(
        path_, identity_,
        [&](std::string_view plain) {
          plain_ += plain.size();
          // Returning instead of throwing keeps the chunks coming, so a later AgeError is still
          // found.
          if (!reading) return;
          try {
            reader.feed(plain);
          } catch (...) {
            failure_ = std::current_exception();
            reading = false;
          }
        },
        [this](std::uint64_t pos) { return landing_.beyond(pos); }, seen_, TagUse::record);
    if (reading) {
      try {
        reader.finish();
      } catch (...) {
        failure_ = std::current_exception();
      }
    }
  } catch (const Landing::Cancelled&) {
  } catch (const agecrypt::AgeError&) {
    age_failure_ = std::current_exception();
  } catch (...) {
    // An events failure stored earlier wins over a later one, such as a read error.
    if (!failure_) failure_ = std::current_exception();
  }
  done_.release();
}

}  // namespace vantrel::cli::archive
