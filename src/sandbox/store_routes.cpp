/*
 * Forwards the groups' routes to the route table, wrapping each handler that takes the Store so
 * that it runs under the store's lock. Handlers that take only the Call pass through unwrapped.
 */
#include "sandbox/store_routes.h"

#include <mutex>

namespace vantrel::sandbox {

Handler StoreRoutes::locked(LockedHandler h) const {
  // Captures a reference to the Store itself, not to this StoreRoutes. The guard is released after
  // the answer is built, or when the handler throws; the mutex is not recursive, so a handler must
  // not lock it again.
  return [&s = store_, h = std::move(h)](Call& c) {
    std::lock_guard<std::mutex> g(s.mu);
    return h(c, s);
  };
}

void StoreRoutes::get(const std::string& path, LockedHandler h, Access a) {
  routes_.get(path, locked(std::move(h)), a);
}

void StoreRoutes::post(const std::string& path, LockedHandler h, Access a, BodyKind body) {
  // Goes through add() because Routes::post has no parameter for the body kind. The values follow
  // Route's field order, with a null schema and an empty summary.
  routes_.add({"POST", path, a, locked(std::move(h)), json::Value(), "", body});
}

void StoreRoutes::put(const std::string& path, LockedHandler h, json::Value schema) {
  routes_.put(path, locked(std::move(h)), std::move(schema));
}

void StoreRoutes::patch(const std::string& path, LockedHandler h) {
  routes_.patch(path, locked(std::move(h)));
}

void StoreRoutes::del(const std::string& path, LockedHandler h) {
  routes_.del(path, locked(std::move(h)));
}

void StoreRoutes::get(const std::string& path, Handler h, Access a) {
  routes_.get(path, std::move(h), a);
}

void StoreRoutes::post(const std::string& path, Handler h, Access a) {
  routes_.post(path, std::move(h), a);
}

}  // namespace vantrel::sandbox
