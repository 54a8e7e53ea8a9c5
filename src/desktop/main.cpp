// Entry of the desktop application.
#include "desktop/run.h"

int main() { return hv::desktop::run(); }
