// A compiled jq program (libjq) for --jq: filters the JSON payload a command prints.
//
// One JqFilter is used by one thread at a time; it owns its libjq state.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::cli {

// A program that does not compile, or a failure while it runs; what() is jq's own message.
class JqError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class JqFilter {
 public:
  // Compiles `program`. Throws JqError with jq's message when it does not compile.
  explicit JqFilter(const std::string& program);
  ~JqFilter();
  JqFilter(const JqFilter&) = delete;
  JqFilter& operator=(const JqFilter&) = delete;

  // The results of running the program over the JSON text `input`, one line each: a string
  // as its raw text, any other value in jq's compact form. Throws JqError when the run fails
  // (results produced before the failure are lost with it, so nothing half-filtered prints).
  std::vector<std::string> run(std::string_view input);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantrel::cli
