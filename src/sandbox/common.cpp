#include <cctype>

#include "sandbox/groups.h"

namespace vantrel::sandbox {

json::Value& Named::at(Store& s, const std::string& key) const {
  json::Value* found = s.data.member(collection).find(key);
  if (found == nullptr) not_found(std::string(what) + " '" + key + "'");
  return *found;
}

void Named::erase(Store& s, const std::string& key) const {
  at(s, key);
  s.data.member(collection).as_object().erase(key);
}

json::Value one(const std::string& name, json::Value value) {
  json::Value out = json::Value::object();
  out.member(name) = std::move(value);
  return out;
}

json::Value schema_property(const char* type, json::Value fallback) {
  json::Value p = json::Value::object();
  p.member("type") = type;
  if (!fallback.is_null()) p.member("default") = std::move(fallback);
  return p;
}

json::Value values_of(const json::Value& object) {
  json::Value out = json::Value::array();
  if (object.is_object())
    for (const auto& [k, v] : object.as_object()) out.push_back(v);
  return out;
}

bool contains_word(const std::string& haystack, const std::string& needle) {
  if (needle.empty()) return true;
  // Taking unsigned char keeps tolower defined for bytes above 127, such as those of UTF-8 text.
  auto lower = [](unsigned char c) { return static_cast<char>(std::tolower(c)); };
  // Adding on the left avoids the unsigned wraparound of a subtraction when the needle is the
  // longer one.
  for (std::size_t i = 0; i + needle.size() <= haystack.size(); ++i) {
    std::size_t j = 0;
    while (j < needle.size() && lower(haystack[i + j]) == lower(needle[j])) ++j;
    if (j == needle.size()) return true;
  }
  return false;
}

}  // namespace vantrel::sandbox
