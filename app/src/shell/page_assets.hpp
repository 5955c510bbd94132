#pragma once
// Serving one request of the page to its own origin, the same for both front doors.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/app_context.hpp"
#include "context/asset_table.hpp"

namespace orvane {

struct PageResponse {
    int status = 200;
    std::string content_type;
    std::string body;
    std::optional<std::string> security_policy;  // sent with HTML pages
};

// `door_scripts` are the shell's inline scripts this door places at the top of an HTML page's head
// (their hashes are in the policy). A path that is not in the table answers 404.
PageResponse page_asset_response(const AppContext& ctx, const AssetTable& assets, std::string_view path,
                                 const std::vector<std::string_view>& door_scripts);

}  // namespace orvane
