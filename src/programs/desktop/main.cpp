// Entry of the desktop application.
#include "programs/desktop/run.h"

int main() { return hv::desktop::run(); }
