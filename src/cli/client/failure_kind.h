// The readable name of an unexpected failure's kind, for the catch-all error line
// "orva: error: {kind}: {message} (ORVA_DEBUG=1 for a traceback)".
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <utility>

namespace vantrel::cli {

// (kind, message) of the failure in `failure`: known kinds by name ("malformed JSON",
// "malformed YAML", "file system error", a transport failure's own kind), any other exception
// by its class name in words ("TypeError" -> "type error", "out_of_range" -> "out of range").
std::pair<std::string, std::string> describe_failure(std::exception_ptr failure);

// The class name of a type as written in C++, without namespaces ("TypeError").
std::string short_type_name(const char* mangled);

// A transport failure's `message` without what its `kind` and the transport's `generic` text
// for its code already say, so that "{kind}: {message}" says each thing once: "could not
// resolve host" with "Could not resolve host: x" gives "x"; "...after 0 ms: Couldn't connect to
// server" loses its generic ending. The message stands whole when nothing would remain.
std::string transport_message(std::string_view kind, std::string message,
                              std::string_view generic = "");

}  // namespace vantrel::cli
