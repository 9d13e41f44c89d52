/*
 * Decides whether a window may call a command, from a table that gives each command a bit mask of
 * windows. gate_allows first requires the embedded page's origin and then asks window_may_call,
 * which refuses unknown labels and commands.
 */
#include "src/config/permissions.h"

#include "platform/api/shell.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace talvoro::config {

namespace {

struct Grant {
  std::string_view command;
  std::uint32_t windows;  // bit i: kWindowLabels[i]
};

#include "permissions_table.inc"

// Built at compile time in the order of kGrants, so granted_commands returns sorted names.
constexpr auto kCommandNames = [] {
  std::array<std::string_view, std::size(kGrants)> names{};
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = kGrants[i].command;
  return names;
}();

// The binary search in window_may_call depends on this order, so an unsorted table stops the
// build.
static_assert(std::is_sorted(std::begin(kGrants), std::end(kGrants),
                             [](const Grant& a, const Grant& b) { return a.command < b.command; }));

}  // namespace

bool gate_allows(std::string_view window_label, std::string_view page_origin, std::string_view command) {
  return page_origin == platform::kEmbeddedPageOrigin && window_may_call(window_label, command);
}

bool window_may_call(std::string_view window_label, std::string_view command) {
  const auto label = std::find(std::begin(kWindowLabels), std::end(kWindowLabels), window_label);
  if (label == std::end(kWindowLabels)) return false;
  // The label's position picks the bit: the third label has index 2 and tests mask 4.
  const auto bit = static_cast<std::uint32_t>(1u << (label - std::begin(kWindowLabels)));
  const auto it = std::lower_bound(std::begin(kGrants), std::end(kGrants), command,
                                   [](const Grant& g, std::string_view name) { return g.command < name; });
  return it != std::end(kGrants) && it->command == command && (it->windows & bit) != 0;
}

std::span<const std::string_view> window_labels() { return kWindowLabels; }
std::span<const std::string_view> granted_commands() { return kCommandNames; }

}  // namespace talvoro::config
