// The help screen's fixed Markdown (F1, /help), around the key table that the action table
// gives (actions.h).
#pragma once

namespace vantrel::cli::app {

// Before the key table.
inline constexpr const char* HELP_INTRO = R"(# orva

Talk to the agents you may use, on the instance you signed in to.

## Keys

| Key | Does |
|---|---|
)";

// After it.
inline constexpr const char* HELP_REST = R"(
## In the composer

| Type | Does |
|---|---|
| `@agent message` | Spin off a session with another agent |
| `/new`, `/switch AGENT`, `/agents` | Sessions and agents |
| `/sessions`, `/inbox` | Your sessions, what waits on you |
| `/attach PATH` | Attach a file to your next message |
| `/copy`, `/export`, `/open` | The last answer, this session |
| `/rename NAME` | Name this session |
| `/feedback up` or `/feedback down WHY` | Rate the last answer |
| `/theme`, `/help`, `/quit` | |

## Approvals

A change an agent wants to make waits for a person. When it is yours to decide, Approve or Reject it on its card, or reject it with a reason. Otherwise the card says an approver decides. Every decision is signed into the audit trail.

## Sessions from other channels

Sessions held in Teams, Google Chat or email show with their channel. Read them here and continue them where they started.
)";

}  // namespace vantrel::cli::app
