// The route table as the groups fill it: a handler that takes the Store is handed it locked,
// and runs holding `store.mu` from its first line to its answer, so a group never takes the
// lock by hand. A handler that takes only the Call runs without the lock: one that reads
// nothing of the store, or one that must let it go before it is done (a streamed answer
// paced after the turn) and so locks `store()` itself.
//
// Thread-safety: as Routes; the StoreRoutes and the Store outlive the server.
#pragma once

#include <functional>
#include <string>

#include "sandbox/router.h"
#include "sandbox/store.h"

namespace vantrel::sandbox {

// A handler run with the store locked; it answers and fails as a Handler does.
using LockedHandler = std::function<json::Value(Call&, Store&)>;

class StoreRoutes {
 public:
  StoreRoutes(Routes& routes, Store& store) : routes_(routes), store_(store) {}

  // The store, for the handlers that lock it themselves.
  Store& store() const { return store_; }

  void get(const std::string& path, LockedHandler h, Access a = Access::signed_in);
  void post(const std::string& path, LockedHandler h, Access a = Access::signed_in,
            BodyKind body = BodyKind::json);
  void put(const std::string& path, LockedHandler h, json::Value schema = json::Value());
  void patch(const std::string& path, LockedHandler h);
  void del(const std::string& path, LockedHandler h);

  // Handlers that run without the lock.
  void get(const std::string& path, Handler h, Access a = Access::signed_in);
  void post(const std::string& path, Handler h, Access a = Access::signed_in);

 private:
  Handler locked(LockedHandler h) const;

  Routes& routes_;
  Store& store_;
};

}  // namespace vantrel::sandbox
