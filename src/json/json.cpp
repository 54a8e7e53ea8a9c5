// Placeholder until the JSON module lands.
#include "json/json.h"
