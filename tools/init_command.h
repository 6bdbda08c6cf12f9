// quorvel init: a starter policy document built from the pattern pack.
#pragma once

#include "commands.h"

namespace quorvel::tools {

int run_init(Args args);

}  // namespace quorvel::tools
