// The readable name of an unexpected failure's kind, for the catch-all error line
// "orva: error: {kind}: {message} (ORVA_DEBUG=1 for a traceback)".
#pragma once

#include <exception>
#include <string>
#include <utility>

namespace vantrel::cli {

// (kind, message) of the failure in `failure`: known kinds by name ("malformed JSON",
// "malformed YAML", "file system error", a transport failure's own kind), any other exception
// by its class name in words ("TypeError" -> "type error", "out_of_range" -> "out of range").
std::pair<std::string, std::string> describe_failure(std::exception_ptr failure);

// The class name of a type as written in C++, without namespaces ("TypeError").
std::string short_type_name(const char* mangled);

}  // namespace vantrel::cli
