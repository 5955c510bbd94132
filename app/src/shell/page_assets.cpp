/*
 * Turns a request path into a page response by looking it up in the asset table and decompressing
 * what it finds, then adds the door's scripts and the security policy to HTML.
 */
#include "shell/page_assets.hpp"

namespace orvane {

PageResponse page_asset_response(const AppContext& ctx, const AssetTable& assets, std::string_view path,
                                 const std::vector<std::string_view>& door_scripts) {
    if (path.empty() || path == "/") path = "/index.html";
    PageResponse r;
    auto stream = assets.stream(path);
    // A path with no stream and a stream that fails to decompress both end as the 404 below.
    auto bytes = stream ? asset_decompress(*stream) : std::nullopt;
    if (!bytes) {
        r.status = 404;
        r.content_type = "text/plain; charset=utf-8";
        r.body = "not found";
        return r;
    }
    r.content_type = std::string(asset_content_type(path));
    r.body.assign(bytes->begin(), bytes->end());
    if (path.ends_with(".html")) {
        std::string inject;
        for (auto script : door_scripts) inject += "<script>" + std::string(script) + "</script>";
        auto head = r.body.find("<head>");
        // Six is the length of the head tag: found at 15, the scripts go in at 21, ahead of the
        // page's own head content.
        if (head != std::string::npos) r.body.insert(head + 6, inject);
        else r.body.insert(0, inject);
        r.security_policy = page_security_policy(ctx, assets, path);
    }
    return r;
}

}  // namespace orvane
