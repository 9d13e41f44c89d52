// Single instance and links: what a second start hands over, and the links of
// the program's own scheme "talvoro" (the browser's sign-in link).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace talvoro {

class AppState;

// The link in its normal written form: trimmed, and for a "talvoro" URL the
// scheme in lower case; any other text comes back trimmed.
std::string parse_deep_link(std::string_view text);
// A later start's command line (the program's path first).
void on_second_instance(AppState& app, const std::vector<std::string>& args);
// The link facility's notification: a JSON array of URL texts, each handed
// on in order; anything else is dropped whole.
void on_deep_link_urls(AppState& app, std::string_view payload_json);

}  // namespace talvoro
