/*
 * Turns links from a second start or from the link facility into calls of the account module's
 * deep link handler. Both routes normalise the text first. They divide the work by argument count,
 * so that a link given as the sole argument is not handled twice.
 */
#include "src/shell/links.h"

#include "core/src/base/json.h"
#include "core/src/base/unicode.h"
#include "core/src/account/web_url.h"
#include "src/shell/setup.h"
#include "src/shell/state.h"
#include "src/shell/windows.h"

namespace talvoro {
namespace {

// The URL's serialised form, or none when the text is not a URL.
std::optional<std::string> url_text(std::string_view text) {
  auto url = parse_url(text);
  if (!url) return std::nullopt;
  return serialize_url(*url);
}

void handle_link(AppState& app, std::string_view link) { app.account().handle_deep_link(link); }

bool is_link_arg(const std::string& a) { return find_deep_link_arg({a}).has_value(); }

}  // namespace

std::string parse_deep_link(std::string_view text) {
  std::string trimmed = unicode::trim(text);
  auto url = parse_url(trimmed);
  if (url && url->scheme == "talvoro") return serialize_url(*url);
  return trimmed;
}

void on_second_instance(AppState& app, const std::vector<std::string>& args) {
  app.env.shell.links().offer_link_args(args);
  // Path plus link makes two arguments, and that link arrives through on_deep_link_urls; handling
  // it here too would deliver it twice.
  if (args.size() != 2) {
    if (auto link = find_deep_link_arg(args)) {
      handle_link(app, parse_deep_link(*link));
      return;
    }
  }
  // With exactly two arguments the facility's notification carries a link.
  if (std::none_of(args.begin(), args.end(), is_link_arg)) show_main_or_onboarding(app);
}

void on_deep_link_urls(AppState& app, std::string_view payload_json) {
  auto parsed = parse_json(payload_json);
  if (!parsed || !parsed->is_array()) return;
  std::vector<std::string> links;
  for (const auto& v : *parsed) {
    if (!v.is_string()) return;
    auto url = url_text(v.get_ref<const std::string&>());
    if (!url) return;
    links.push_back(std::move(*url));
  }
  for (const auto& l : links) handle_link(app, l);
}

}  // namespace talvoro
