// Object: members in a vector, plus an open-addressing index of member positions once the
// object is large enough that a linear scan costs more than hashing. The index is kept up to
// date by every change rather than built by a lookup, so that reading stays free of writes and
// concurrent readers of one object are safe.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/json/value.h"

namespace vantrel::json {
namespace {

// Up to this many members a lookup scans; past it the index exists.
constexpr std::size_t SCAN_LIMIT = 12;

std::size_t hash_key(std::string_view key) { return std::hash<std::string_view>{}(key); }

}  // namespace

struct Object::Index {
  std::vector<std::size_t> slots;  // member position + 1; 0 marks an empty slot
  std::size_t mask = 0;

  void insert(std::size_t pos, std::string_view key) {
    std::size_t i = hash_key(key) & mask;
    while (slots[i] != 0) i = (i + 1) & mask;
    slots[i] = pos + 1;
  }

  // Inserts members[pos] unless its key is indexed already; false when it was.
  bool insert_unique(std::size_t pos, const std::vector<Member>& members) {
    const std::string& key = members[pos].first;
    std::size_t i = hash_key(key) & mask;
    for (; slots[i] != 0; i = (i + 1) & mask) {
      if (members[slots[i] - 1].first == key) return false;
    }
    slots[i] = pos + 1;
    return true;
  }
};

Object::Object() = default;
Object::Object(std::vector<Member> members) : members_(std::move(members)) {
  bool repeated = false;
  if (members_.size() <= SCAN_LIMIT) {
    for (std::size_t i = 1; i < members_.size() && !repeated; ++i) {
      for (std::size_t j = 0; j < i; ++j) {
        if (members_[i].first == members_[j].first) {
          repeated = true;
          break;
        }
      }
    }
  } else {
    std::size_t capacity = 32;
    while (capacity < members_.size() * 2) capacity *= 2;
    index_ = std::make_unique<Index>();
    index_->slots.assign(capacity, 0);
    index_->mask = capacity - 1;
    for (std::size_t pos = 0; pos < members_.size() && !repeated; ++pos) {
      repeated = !index_->insert_unique(pos, members_);
    }
  }
  if (repeated) {
    std::vector<Member> all = std::move(members_);
    members_.clear();
    index_.reset();
    for (auto& m : all) set(std::move(m.first), std::move(m.second));
  }
}

Object::Object(const Object& other) : members_(other.members_) {
  if (members_.size() > SCAN_LIMIT) reindex();
}
Object::Object(Object&& other) noexcept = default;
Object& Object::operator=(const Object& other) {
  if (this != &other) {
    members_ = other.members_;
    index_.reset();
    if (members_.size() > SCAN_LIMIT) reindex();
  }
  return *this;
}
Object& Object::operator=(Object&& other) noexcept = default;
Object::~Object() = default;

void Object::reindex() {
  std::size_t capacity = 32;
  while (capacity < members_.size() * 2) capacity *= 2;
  if (!index_) index_ = std::make_unique<Index>();
  index_->slots.assign(capacity, 0);
  index_->mask = capacity - 1;
  for (std::size_t pos = 0; pos < members_.size(); ++pos) index_->insert(pos, members_[pos].first);
}

const Value* Object::find(std::string_view key) const {
  if (!index_) {
    for (const auto& m : members_) {
      if (m.first == key) return &m.second;
    }
    return nullptr;
  }
  const auto& slots = index_->slots;
  for (std::size_t i = hash_key(key) & index_->mask; slots[i] != 0; i = (i + 1) & index_->mask) {
    const Member& m = members_[slots[i] - 1];
    if (m.first == key) return &m.second;
  }
  return nullptr;
}

Value* Object::find(std::string_view key) {
  return const_cast<Value*>(static_cast<const Object*>(this)->find(key));
}

Value& Object::operator[](std::string_view key) {
  if (Value* v = find(key)) return *v;
  return append(std::string(key), Value());
}

Value& Object::set(std::string key, Value value) {
  if (Value* v = find(key)) {
    *v = std::move(value);
    return *v;
  }
  return append(std::move(key), std::move(value));
}

Value& Object::append(std::string key, Value value) {
  members_.emplace_back(std::move(key), std::move(value));
  if (index_ && members_.size() * 2 <= index_->slots.size()) {
    index_->insert(members_.size() - 1, members_.back().first);
  } else if (members_.size() > SCAN_LIMIT) {
    reindex();
  }
  return members_.back().second;
}

bool Object::erase(std::string_view key) {
  for (auto it = members_.begin(); it != members_.end(); ++it) {
    if (it->first == key) {
      members_.erase(it);
      index_.reset();  // positions moved
      if (members_.size() > SCAN_LIMIT) reindex();
      return true;
    }
  }
  return false;
}

}  // namespace vantrel::json
