// The icon route of the sync server and the class hub.
#include "servers/favicon.h"

#include "assets/assets.h"

namespace hv::assets {
// The interface's icon, embedded at build time.
AssetTable icon_assets();
}

namespace hv {

void add_favicon_route(http::Router& router)
{
    router.get("/favicon.ico", [](http::Request const&) {
        static Result<std::string> const icon = assets::embedded_file(assets::icon_assets(), "/favicon.png");
        if (!icon.ok())
            return http::Response::empty(404);
        http::Response answer;
        answer.content_type = "image/png";
        answer.body = icon.value();
        return answer.with_header("Cache-Control", "public, max-age=86400");
    }, http::quick_route());
}

} // namespace hv
