// orva-sandbox: a local stand-in instance of the REST API, with seeded data in memory, for
// the demo, for users without an instance, for teams testing pipelines offline and for the
// end-to-end tests. Never a production server; it binds to loopback unless told otherwise.
//
// Threads: requests are answered on a pool of Options::threads workers (HttpServer), their heads
// awaited on one thread for all connections; every handler locks the one Store.
// Lifetime: bind(), then serve() blocks until stop() (safe from any thread).
#pragma once

#include <memory>

#include "sandbox/store.h"

namespace vantrel::sandbox {

class Sandbox {
 public:
  explicit Sandbox(Options options);
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  // Binds the listening socket and returns the port taken. Throws std::runtime_error when the
  // address cannot be bound.
  int bind();
  // Answers requests until stop(); returns false when serving failed.
  bool serve();
  void stop();

  Store& store();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantrel::sandbox
