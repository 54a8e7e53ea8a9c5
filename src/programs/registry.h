// What every program runs: the commands of every feature and the jobs of
// the start-up pass. The functions are declared where they are used
// (app/command_table.h, app/startup.h); this header only names the file.
#pragma once

#include "app/command_table.h"
#include "app/startup.h"
