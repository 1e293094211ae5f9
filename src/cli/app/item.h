// One entry of a session's timeline. The UI thread owns every item; a worker makes one and
// hands it over whole.
#pragma once

#include <string>

#include "vantrel/json/value.h"

namespace vantrel::cli::app {

enum class ItemKind {
  You,      // text: a message of the person, or a typed answer
  Note,     // text: the app's own note, or the prompt of a text question
  Line,     // text with terminal colour codes: what the engine says
  Steps,    // steps: the step objects of a turn that give a line
  Answer,   // text, meta, conversation: the agent's answer
  Choice,   // text: a yes-or-no question, drawn as the decision card while it waits
  Decided,  // text: a decision given on screen
};

struct Item {
  ItemKind kind = ItemKind::Note;
  std::string text;
  std::string meta;
  std::string conversation;
  json::Value steps;  // an array, for Steps
  // Choice: the id of the approval the card decides; "" for any other question.
  std::string approval = {};
};

}  // namespace vantrel::cli::app
