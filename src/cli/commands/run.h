// The `run` group: `run claude`, Claude Code with its model calls through the AI gateway.
#pragma once

#include "cli/base/registry.h"
