// The tickets group: list, show, open, comment on and close tickets.
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/base/cli_error.h"
#include "cli/base/command.h"
#include "cli/base/helpers.h"
#include "cli/base/registry.h"
#include "cli/client/requests.h"
#include "cli/client/session.h"
#include "cli/output/output.h"
#include "cli/output/values.h"

namespace vantrel::cli {

namespace {

using json::Value;

// Six cells in the order _ticket_row returns them; list, create and close share both.
const std::vector<std::string> TICKET_HEADER = {"id",   "status",   "priority",
                                                "team", "category", "title"};

// The one place the ticket path is built. The get and close commands use it as it is, and comment
// appends "/replies".
std::string ticket_path(const std::string& id) { return "/api/tickets/" + q(id); }

// Status is the one cell made into text here, through redact and then state. The other five are
// handed to emit as the answer holds them.
Row _ticket_row(Console& con, const Value& ticket) {
  return {ticket["id"],       Value(state(con, redact(con, ticket.get_string("status")))),
          ticket["priority"], ticket["team"],
          ticket["category"], ticket["title"]};
}

// A create or close answer holds the ticket under `ticket`, or is the ticket itself.
const Value& ticket_of(const Value& answer) {
  // Returns a reference into answer, so answer must outlive it. An object under "ticket" is
  // picked; without that member, or when it holds something other than an object, the whole answer
  // is taken as the ticket.
  const Value* ticket = answer.find("ticket");
  return ticket != nullptr && ticket->is_object() ? *ticket : answer;
}

// Hands emit both the whole answer and a single row, so a create or a close looks like a list of
// one ticket. The caller's temporary answer lives until this call ends, which keeps the reference
// from ticket_of valid.
void emit_ticket(Args& args, const Value& answer) {
  emit(args.con, _fmt(args), answer, TICKET_HEADER, {_ticket_row(args.con, ticket_of(answer))});
}

// Filters left empty are not sent (the Session drops empty query values).
struct ListOptions {
  std::string status;
  std::string team;
  std::string category;
  std::string query;
  // The page size used when --limit is absent; the help shows it through capture_default_str.
  long long limit = 50;
  long long offset = 0;
};

// Gets one page per call and does not loop to collect the rest; the caller pages on with --offset.
int cmd_tickets_list(Args& args, const ListOptions& o) {
  return _run(args, [&](Session& s) {
    RequestOptions opts;
    // The names on the left are the server's query names, which is why the free-text query goes
    // out as q.
    opts.params = {{"status", o.status}, {"team", o.team},   {"category", o.category},
                   {"q", o.query},       {"limit", o.limit}, {"offset", o.offset}};
    const Value answer = s.get("/api/tickets", opts);
    const std::string fmt = _fmt(args);
    const std::vector<Row> rows =
        table_rows(fmt, items_of(answer, "tickets"),
                   [&](const Value& ticket) { return _ticket_row(args.con, ticket); });
    emit(args.con, fmt, answer, TICKET_HEADER, rows);
    const Value& total_value = answer["total"];
    // A total that is missing or is not a 64-bit integer counts as 0, which is below any row count
    // and so prints no paging note. The test must come before as_int.
    const long long total = total_value.fits_int64() ? total_value.as_int() : 0;
    // Counts the rows that came back, not --limit, since a page may hold fewer.
    const long long shown = static_cast<long long>(rows.size());
    if (!structured(fmt) && total > shown) {
      note(args.con, std::to_string(shown) + " of " + std::to_string(total) + " shown; --offset " +
                         std::to_string(o.offset + shown) + " for more");
    }
    return EXIT_OK;
  });
}

struct IdOptions {
  std::string id;
};

// Prints the whole ticket: emit gets no header and no rows here, so the choice of columns in
// TICKET_HEADER does not apply.
int cmd_tickets_get(Args& args, const IdOptions& o) {
  return _run(args, [&](Session& s) {
    emit(args.con, _fmt(args), s.get(ticket_path(o.id), no_such("ticket", o.id)));
    return EXIT_OK;
  });
}

struct CreateOptions {
  std::string title;
  std::string description;
  std::string requester;
};

// The body is complete before _run starts, so a description read from stdin is taken in once,
// ahead of the request.
int cmd_tickets_create(Args& args, const CreateOptions& o) {
  Value body = Value::object();
  body.member("title") = o.title;
  // A lone - makes _text_arg read the text from stdin, as the option's help says.
  body.member("description") = _text_arg(args.con, o.description);
  body.member("requester") = o.requester;
  return _run(args, [&](Session& s) {
    emit_ticket(args, s.post("/api/tickets", body));
    return EXIT_OK;
  });
}

struct CommentOptions {
  std::string id;
  std::string text;
  bool internal = false;
  // Must remain one of the two values that the check on --author accepts.
  std::string author = "desk";
};

// Posts to the ticket's replies for public replies and internal notes alike; the public member
// alone tells them apart.
int cmd_tickets_comment(Args& args, const CommentOptions& o) {
  Value body = Value::object();
  body.member("author") = o.author;
  body.member("body") = _text_arg(args.con, o.text);
  // The flag is the negative of the server's member: without --internal this is true, and the
  // comment is a public reply.
  body.member("public") = !o.internal;
  return _run(args, [&](Session& s) {
    const Value answer = s.post(ticket_path(o.id) + "/replies", body, no_such("ticket", o.id));
    const std::string fmt = _fmt(args);
    // A structured format prints the server's answer. Otherwise one line confirms which of the two
    // kinds was added.
    if (structured(fmt)) {
      emit(args.con, fmt, answer);
    } else {
      // The id comes from the command line, yet it passes through from_outside before it is
      // printed, like text from the server.
      note(args.con, (o.internal ? "internal note added to " : "reply added to ") +
                         from_outside(args.con, o.id));
    }
    return EXIT_OK;
  });
}

struct CloseOptions {
  std::string id;
  std::string resolution;
  // The same command also resolves a ticket: --status resolved replaces this value.
  std::string status = "closed";
};

// Closing is a PATCH that changes the status and resolution of the ticket; nothing is deleted. An
// unknown id is reported through no_such with the id as typed.
int cmd_tickets_close(Args& args, const CloseOptions& o) {
  const Value body = body_of({{"status", Value(o.status)}, {"resolution", Value(o.resolution)}});
  return _run(args, [&](Session& s) {
    emit_ticket(args, s.patch(ticket_path(o.id), body, no_such("ticket", o.id)));
    return EXIT_OK;
  });
}

}  // namespace

// Registers the commands on the group; each callback hands its own options struct to the matching
// cmd function when that command is run.
void register_tickets(Tree& tree) {
  CLI::App* g = tree.group(tree.root(), "tickets", "work with tickets");

  // Shared ownership is needed because CLI11 writes to these fields during parsing, after this
  // function has ended. The copy captured by the callback keeps them alive.
  auto list = std::make_shared<ListOptions>();
  // The pointer c is reused for each command below, so options must be added before the next
  // tree.command call or they land on the wrong command.
  CLI::App* c = tree.command(*g, "list", "list tickets, with filters",
                             [list](Args& a) { return cmd_tickets_list(a, *list); });
  c->add_option("--status", list->status, "only tickets in this status");
  c->add_option("--team", list->team, "only this team's tickets");
  c->add_option("--category", list->category, "only tickets of this category");
  c->add_option("-q,--query", list->query, "free-text search");
  // capture_default_str reads the field at this moment, so the default has to be in the struct
  // already: the help shows 50 here and 0 for the offset.
  c->add_option("--limit", list->limit, "at most this many tickets")->capture_default_str();
  c->add_option("--offset", list->offset, "skip this many tickets")->capture_default_str();

  auto get = std::make_shared<IdOptions>();
  c = tree.command(*g, "get", "show one ticket",
                   [get](Args& a) { return cmd_tickets_get(a, *get); });
  c->add_option("id", get->id, "ticket id")->required();

  auto create = std::make_shared<CreateOptions>();
  c = tree.command(*g, "create", "open a ticket",
                   [create](Args& a) { return cmd_tickets_create(a, *create); });
  c->add_option("--title", create->title, "the ticket's title")->required();
  c->add_option("-d,--description", create->description, "text, or - for stdin");
  c->add_option("--requester", create->requester, "who asks");

  auto comment = std::make_shared<CommentOptions>();
  c = tree.command(*g, "comment", "add a reply or internal note",
                   [comment](Args& a) { return cmd_tickets_comment(a, *comment); });
  c->add_option("id", comment->id, "ticket id")->required();
  c->add_option("text", comment->text, "the comment; - reads stdin")->required();
  c->add_flag("--internal", comment->internal, "an internal note, not public");
  // Any other author is refused while parsing, so no request goes out with it.
  c->add_option("--author", comment->author, "who writes it")
      ->check(CLI::IsMember({"desk", "requester"}))
      ->capture_default_str();

  auto close = std::make_shared<CloseOptions>();
  c = tree.command(*g, "close", "resolve or close a ticket",
                   [close](Args& a) { return cmd_tickets_close(a, *close); });
  c->add_option("id", close->id, "ticket id")->required();
  c->add_option("--resolution", close->resolution, "how it was resolved");
  // Limits the command to the two final states; a ticket cannot be moved to another status this
  // way.
  c->add_option("--status", close->status, "the final status")
      ->check(CLI::IsMember({"closed", "resolved"}))
      ->capture_default_str();
}

}  // namespace vantrel::cli
