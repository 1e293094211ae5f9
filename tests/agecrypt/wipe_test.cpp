// Secrets are wiped before their memory is freed: this binary's operator delete looks for a
// given text in every block it frees while a test watches.
#include <gtest/gtest.h>
#include <malloc.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "vantrel/agecrypt/keys.h"

namespace {

std::atomic<const char*> watched{nullptr};
std::atomic<std::size_t> watched_size{0};
std::atomic<int> freed_unwiped{0};

void look(void* p) noexcept {
  const char* text = watched.load();
  if (p == nullptr || text == nullptr) return;
  std::size_t n = malloc_usable_size(p);
  if (memmem(p, n, text, watched_size.load()) != nullptr) ++freed_unwiped;
}

}  // namespace

void* operator new(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void operator delete(void* p) noexcept {
  look(p);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  look(p);
  std::free(p);
}

namespace vantrel::agecrypt {
namespace {

TEST(Wipe, DecodingAnIdentityLeavesNoLowerCaseCopyInFreedMemory) {
  GeneratedIdentity key = generate_identity();
  // The data part of the identity in lower case, kept on the stack so the test's own copy is
  // never freed.
  std::array<char, 128> lower{};
  std::string_view data = std::string_view(key.identity).substr(IDENTITY_HRP.size() + 1);
  ASSERT_LT(data.size(), lower.size());
  for (std::size_t i = 0; i < data.size(); ++i) {
    lower[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(data[i])));
  }
  watched_size = data.size();
  watched = lower.data();
  crypto::X25519Key secret = parse_identity(key.identity);
  watched = nullptr;
  EXPECT_EQ(freed_unwiped.load(), 0);
  EXPECT_EQ(identity_of(secret), key.identity);
}

}  // namespace
}  // namespace vantrel::agecrypt
