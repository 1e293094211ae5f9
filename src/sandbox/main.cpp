// orva-sandbox: starts the stand-in instance and serves until SIGINT or SIGTERM, then saves
// the state file when one was named.
#include <pthread.h>
#include <signal.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "sandbox/sandbox.h"
#include "vantrel/agecrypt/keys.h"
#include "vantrel/json/json.h"

namespace {

using vantrel::sandbox::Options;

// Compares the text and resolves nothing, so another name for the loopback address still gets the
// warning in main().
bool loopback(const std::string& host) {
  return host == "127.0.0.1" || host == "localhost" || host == "::1" || host.starts_with("127.");
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  std::string state;
  int latency_ms = 0;
  CLI::App app{
      "orva-sandbox: a local stand-in instance of the REST API with seeded data, for "
      "development, demonstration and tests. Not a production server."};
  app.add_option("--host", o.host, "address to listen on (default 127.0.0.1, loopback only)")
      ->type_name("ADDRESS");
  app.add_option("--port", o.port, "port to listen on; 0 takes a free one and prints it")
      ->type_name("PORT")
      ->check(CLI::Range(0, 65535).description(""));  // else help shows "PORT:INT in [...]"
  app.add_option("--state", state, "load resources from FILE at start and save them there on exit")
      ->type_name("FILE");
  app.add_option("--pace", o.pace, "factor on every built-in delay (1 by default, 0 in tests)")
      ->type_name("FACTOR")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            double v = -1;
            std::size_t used = 0;
            try {
              v = std::stod(text, &used);
            } catch (const std::exception&) {
              used = 0;
            }
            // stod stops at the first character it cannot use: "2x" uses 1 of 2 and is refused.
            // The range test is negated so that "nan", for which both comparisons are false, is
            // refused too.
            if (used == 0 || used != text.size() || !(v >= 0 && v <= 1e6))
              return "must be a number from 0 to 1000000 (got " + text + ")";
            return "";
          },
          ""));
  app.add_option("--latency", latency_ms,
                 "delay every answer by MS milliseconds, to model a distant instance (0 by "
                 "default)")
      ->type_name("MS")
      ->check(CLI::Range(0, 60000).description(""));
  app.add_option("--archive-recipient", o.archive_recipient,
                 "age1... recipient: meeting archives open in recipient mode, encrypted to it")
      ->type_name("RECIPIENT");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // A request for help also arrives as a ParseError; exit() prints the right text and returns
    // the status for it.
    return app.exit(e);
  }
  o.state = state;
  o.latency = std::chrono::milliseconds(latency_ms);
  if (const char* pw = std::getenv("ORVA_SANDBOX_PASSWORD"); pw != nullptr) o.password = pw;
  // Parsed here just to check it, so that a mistyped recipient ends the program with status 2
  // before anything is bound.
  if (!o.archive_recipient.empty()) {
    try {
      (void)vantrel::agecrypt::parse_recipient(o.archive_recipient);
    } catch (const std::exception& e) {
      std::cerr << "orva-sandbox: --archive-recipient: " << e.what() << "\n";
      return 2;
    }
  }

  // Signals go to one waiting thread, never to the server's threads.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  // Must come before the first thread is created: threads inherit this mask, and sigwait() needs
  // the signals blocked. SIGHUP is in the set, so a closed terminal also leads to the orderly stop
  // and the save.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  try {
    vantrel::sandbox::Sandbox sandbox(o);
    {
      // Loaded before bind(), so no request can meet the store without its saved state.
      std::lock_guard<std::mutex> g(sandbox.store().mu);
      sandbox.store().load();
    }
    const int port = sandbox.bind();
    const std::string host = o.host.find(':') != std::string::npos ? "[" + o.host + "]" : o.host;
    std::cout << "orva-sandbox: a local stand-in instance with seeded data, not a production "
                 "server\n"
              << "listening on http://" << host << ":" << port << "\n"
              << "sign in as " << vantrel::sandbox::DEMO_USER << " with the password "
              << sandbox.store().password() << " (orva login --username "
              << vantrel::sandbox::DEMO_USER << ")\n"
              << "service account " << vantrel::sandbox::SERVICE_ACCOUNT << ":"
              << sandbox.store().service_secret() << "\n";
    if (!loopback(o.host))
      std::cout << "warning: listening beyond loopback on " << o.host
                << ": anyone who reaches it can sign in (the device flow approves itself)\n";
    // serve() blocks, and output to a pipe is buffered; without the flush a parent process waiting
    // for the port would not see it.
    std::cout.flush();

    // The thread refers to locals of this block, so it has to be joined before they go out of
    // scope.
    std::thread waiter([&sandbox, &signals] {
      int sig = 0;
      sigwait(&signals, &sig);
      sandbox.stop();
    });
    // Blocks until the waiter calls stop(), or returns false when serving failed.
    const bool served = sandbox.serve();
    if (!served) {
      // The waiter still waits for a signal: send it the one it waits for.
      pthread_kill(waiter.native_handle(), SIGTERM);
    }
    waiter.join();
    // Reached after serving has ended, also when it failed. A save that fails gives status 1 even
    // after a normal stop.
    if (!o.state.empty()) {
      std::lock_guard<std::mutex> g(sandbox.store().mu);
      if (!sandbox.store().save()) {
        std::cerr << "orva-sandbox: cannot save the state to " << o.state << "\n";
        return 1;
      }
    }
    std::cout << "orva-sandbox: stopped\n";
    return served ? 0 : 1;
  } catch (const std::exception& e) {
    std::cerr << "orva-sandbox: " << e.what() << "\n";
    return 1;
  }
}
