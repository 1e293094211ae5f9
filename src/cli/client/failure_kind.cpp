/*
 * Turns a caught exception into a (kind, message) pair for one error line. describe_failure
 * rethrows the pointer it is given and lets the catch clauses sort it; a type without a fixed kind
 * is named by short_type_name, then in_words. transport_message stands apart from that path and
 * works on plain strings, cutting what the kind or the generic text repeats.
 */
#include "cli/client/failure_kind.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <typeinfo>

#include <cxxabi.h>

#include "cli/client/http.h"
#include "vantrel/json/json.h"
#include "vantrel/yaml/yaml.h"

namespace vantrel::cli {
namespace {

// "TypeError" -> "type error", "out_of_range" -> "out of range", "HTTPError" -> "http error".
std::string in_words(const std::string& name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c == '_') {
      out += ' ';
      continue;
    }
    bool upper = std::isupper(static_cast<unsigned char>(c)) != 0;
    // A capital opens a word after a small letter, or when it ends a run of capitals and a small
    // letter follows: in "HTTPError" only the E qualifies.
    bool starts_word =
        upper && i > 0 &&
        (std::islower(static_cast<unsigned char>(name[i - 1])) != 0 ||
         (i + 1 < name.size() && std::islower(static_cast<unsigned char>(name[i + 1])) != 0 &&
          std::isupper(static_cast<unsigned char>(name[i - 1])) != 0));
    if (starts_word && !out.empty() && out.back() != ' ') out += ' ';
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

constexpr std::string_view FS_PREFIX = "filesystem error: ";

bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// `text` without a leading "{words}: " or a trailing ": {words}" (letter case ignored), when
// something is left.
void drop_prefix(std::string& text, std::string_view words) {
  const std::size_t n = words.size() + 2;
  if (!words.empty() && text.size() > n &&
      iequal(std::string_view(text).substr(0, words.size()), words) &&
      text.compare(words.size(), 2, ": ") == 0)
    text.erase(0, n);
}

void drop_suffix(std::string& text, std::string_view words) {
  const std::size_t n = words.size() + 2;
  if (!words.empty() && text.size() > n &&
      iequal(std::string_view(text).substr(text.size() - words.size()), words) &&
      text.compare(text.size() - n, 2, ": ") == 0)
    text.erase(text.size() - n);
}

}  // namespace

std::string short_type_name(const char* mangled) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  std::string name = status == 0 && demangled ? demangled.get() : mangled;
  // Drop template arguments, then every enclosing scope.
  if (auto lt = name.find('<'); lt != std::string::npos) name.erase(lt);
  // Needs the template arguments gone: in "a::Box<b::C>" the last "::" would otherwise be the
  // inner one, leaving "C>".
  if (auto colons = name.rfind("::"); colons != std::string::npos) name.erase(0, colons + 2);
  return name;
}

std::string transport_message(std::string_view kind, std::string message,
                              std::string_view generic) {
  // The generic ending goes first because it can hide the kind: "x: {kind}: {generic}" becomes "x:
  // {kind}", and the last step then leaves "x".
  drop_suffix(message, generic);
  drop_prefix(message, kind);
  drop_suffix(message, kind);
  return message;
}

std::pair<std::string, std::string> describe_failure(std::exception_ptr failure) {
  try {
    // `failure` must not be null: rethrowing a null exception_ptr is undefined.
    std::rethrow_exception(failure);
  } catch (const json::ParseError& e) {
    return {"malformed JSON", e.what()};
  } catch (const yaml::YamlError& e) {
    return {"malformed YAML", e.what()};
  } catch (const TransportError& e) {
    return {e.kind(), e.what()};
  } catch (const std::filesystem::filesystem_error& e) {
    std::string msg = e.what();
    // libstdc++ begins what() with these words, which would repeat the kind.
    if (msg.rfind(FS_PREFIX, 0) == 0) msg.erase(0, FS_PREFIX.size());
    return {"file system error", msg};
  } catch (const std::bad_alloc&) {
    return {"out of memory", "a request for memory failed"};
  } catch (const std::exception& e) {
    // typeid on the reference gives the class actually thrown, not std::exception. This clause
    // must stay below filesystem_error and bad_alloc, which derive from std::exception.
    return {in_words(short_type_name(typeid(e).name())), e.what()};
  } catch (...) {
    // Reached by a thrown int, say: it has no what(), but the C++ ABI still knows its type.
    const std::type_info* t = abi::__cxa_current_exception_type();
    return {t != nullptr ? in_words(short_type_name(t->name())) : "unknown failure", "no message"};
  }
}

}  // namespace vantrel::cli
