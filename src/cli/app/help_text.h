// The help screen's Markdown (F1, /help).
#pragma once

namespace vantrel::cli::app {

// Holds the help screen's text as one Markdown raw string: quotes and line breaks stand as they
// are, and the text ends at the first closing parenthesis followed by a quote. The key table has
// no link to the code that acts on it. OrvaApp::bind_keys() and the composer's own bindings in
// build_layout() decide what a key does, so a key changed there has to be changed here by hand.
// Being inline, the constant can be included by several sources.
inline constexpr const char* HELP_TEXT = R"(# orva

Talk to the agents you may use, on the instance you signed in to.

## Keys

| Key | Does |
|---|---|
| Enter | Send |
| Up / Down | Your earlier messages |
| Ctrl+N | New session with this agent |
| Ctrl+K | Switch agent |
| Ctrl+I | Needs you: approvals waiting on you |
| Ctrl+P | Command palette: every action, agent and session |
| Ctrl+F | Search sessions |
| Ctrl+B | Show or hide the sessions list |
| Ctrl+Y | Copy the last answer |
| Ctrl+E | Export this session as Markdown |
| Ctrl+O | Open this session's agent in the web workspace |
| Ctrl+T | Light or dark |
| F1 | This help |
| Ctrl+Q | Quit |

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
