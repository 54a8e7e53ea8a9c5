// The interface's icon on the servers' pages: "/favicon.ico", where a
// browser looks for a page's icon unless the page names one, so that the
// portal, help and class hub pages leave no missing file in its log.
#pragma once

#include "http/router.h"

namespace hv {

// GET "/favicon.ico": the icon (a PNG, which browsers take at that path),
// cached for a day.
void add_favicon_route(http::Router& router);

} // namespace hv
