// The single error type of the age component. Its message is one of the fixed texts that
// the functions of this component document; callers show it as it stands.
#pragma once

#include <stdexcept>

namespace vantrel::agecrypt {

class AgeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace vantrel::agecrypt
