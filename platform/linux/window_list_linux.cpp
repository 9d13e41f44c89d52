#include "platform/linux/window_list_linux.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/src/base/json.h"

namespace talvoro::platform {
namespace {

// Titles are read up to this many 32-bit units (2 KiB), more than the 511
// UTF-16 units Windows gives of a title.
constexpr std::uint32_t kTitleWords = 512;

struct FreeReply {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply>;

// Interned even when no client has used the name yet: a window manager that
// starts after the program publishes its lists under these atoms.
std::uint32_t intern(xcb_connection_t* c, const char* name) {
  Reply<xcb_intern_atom_reply_t> r(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
  return r ? r->atom : static_cast<std::uint32_t>(XCB_ATOM_NONE);
}

std::vector<xcb_window_t> window_property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t atom, bool& present) {
  present = false;
  if (atom == XCB_ATOM_NONE) return {};
  Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(
      c, xcb_get_property(c, 0, window, atom, XCB_ATOM_WINDOW, 0, 1u << 16), nullptr));
  if (!r || r->type != XCB_ATOM_WINDOW || r->format != 32) return {};
  present = true;
  const auto* w = static_cast<const xcb_window_t*>(xcb_get_property_value(r.get()));
  const int n = xcb_get_property_value_length(r.get()) / 4;
  return std::vector<xcb_window_t>(w, w + n);
}

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char ch : bytes) {
    if (ch < 0x80) {
      out.push_back(static_cast<char>(ch));
    } else {
      out.push_back(static_cast<char>(0xC0 | (ch >> 6)));
      out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    }
  }
  return out;
}

// A text property's bytes without trailing NULs.
std::string_view text_of(xcb_get_property_reply_t* r) {
  if (!r || r->format != 8) return {};
  std::string_view v(static_cast<const char*>(xcb_get_property_value(r)),
                     static_cast<std::size_t>(xcb_get_property_value_length(r)));
  while (!v.empty() && v.back() == '\0') v.remove_suffix(1);
  return v;
}

// A window manager unmaps the clients it minimises (or keeps on another
// workspace) and marks them IconicState in WM_STATE; they are still the
// user's open windows.
bool is_iconic(xcb_get_property_reply_t* r) {
  constexpr std::uint32_t kIconicState = 3;
  if (!r || r->format != 32 || xcb_get_property_value_length(r) < 4) return false;
  std::uint32_t state = 0;
  std::memcpy(&state, xcb_get_property_value(r), 4);
  return state == kIconicState;
}

// Whether a window manager runs: EWMH's check window, named on the root and
// on itself. One that quit (or crashed) leaves its client lists on the root
// as they were, naming windows long gone and none opened since.
bool manager_runs(xcb_connection_t* c, xcb_window_t root, xcb_atom_t check) {
  bool present = false;
  const std::vector<xcb_window_t> named = window_property(c, root, check, present);
  if (named.size() != 1) return false;
  const std::vector<xcb_window_t> self = window_property(c, named.front(), check, present);
  return self.size() == 1 && self.front() == named.front();
}

// A window manager that frames its clients but publishes no client list
// (weston's for XWayland) leaves only its untitled frames on the root; the
// client in a frame is the descendant that carries WM_STATE, as ICCCM has it.
// A window with no such descendant (no manager at all) stands for itself.
xcb_window_t client_window(xcb_connection_t* c, xcb_window_t w, xcb_atom_t wm_state) {
  constexpr int kDepth = 3;  // the window, its children and theirs
  std::vector<xcb_window_t> level{w};
  for (int depth = 0; depth < kDepth && !level.empty(); ++depth) {
    std::vector<xcb_window_t> next;
    for (xcb_window_t v : level) {
      Reply<xcb_get_property_reply_t> state(
          xcb_get_property_reply(c, xcb_get_property(c, 0, v, wm_state, XCB_GET_PROPERTY_TYPE_ANY, 0, 0), nullptr));
      if (state && state->type != XCB_ATOM_NONE) return v;
      Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, v), nullptr));
      if (!tree) continue;
      const auto* children = xcb_query_tree_children(tree.get());
      next.insert(next.end(), children, children + xcb_query_tree_children_length(tree.get()));
    }
    level = std::move(next);
  }
  return w;
}

}  // namespace

X11WindowList::X11WindowList(std::optional<std::string> display) : display_(std::move(display)) {}

X11WindowList::~X11WindowList() { disconnect(); }

void X11WindowList::disconnect() {
  if (conn_) xcb_disconnect(conn_);
  conn_ = nullptr;
}

bool X11WindowList::connect() {
  if (conn_ && !xcb_connection_has_error(conn_)) return true;
  disconnect();
  int screen_number = 0;
  conn_ = xcb_connect(display_ ? display_->c_str() : nullptr, &screen_number);
  if (xcb_connection_has_error(conn_)) {
    disconnect();
    return false;
  }
  auto it = xcb_setup_roots_iterator(xcb_get_setup(conn_));
  for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) {
    disconnect();
    return false;
  }
  root_ = it.data->root;
  atoms_.client_list_stacking = intern(conn_, "_NET_CLIENT_LIST_STACKING");
  atoms_.client_list = intern(conn_, "_NET_CLIENT_LIST");
  atoms_.supporting_wm_check = intern(conn_, "_NET_SUPPORTING_WM_CHECK");
  atoms_.net_wm_name = intern(conn_, "_NET_WM_NAME");
  atoms_.utf8_string = intern(conn_, "UTF8_STRING");
  atoms_.net_wm_pid = intern(conn_, "_NET_WM_PID");
  atoms_.wm_state = intern(conn_, "WM_STATE");
  return true;
}

std::vector<WindowTitle> X11WindowList::list_window_titles() {
  std::vector<WindowTitle> out;
  if (!connect()) return out;
  xcb_connection_t* c = conn_;

  // Bottom to top in every source; the list is wanted front to back.
  bool present = false;
  std::vector<xcb_window_t> windows;
  if (manager_runs(c, root_, atoms_.supporting_wm_check)) {
    windows = window_property(c, root_, atoms_.client_list_stacking, present);
    if (!present) windows = window_property(c, root_, atoms_.client_list, present);
  }
  if (!present) {
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, root_), nullptr));
    if (tree) {
      const auto* w = xcb_query_tree_children(tree.get());
      windows.assign(w, w + xcb_query_tree_children_length(tree.get()));
    }
    if (atoms_.wm_state != XCB_ATOM_NONE) {
      for (auto& w : windows) w = client_window(c, w, atoms_.wm_state);
    }
  }
  std::reverse(windows.begin(), windows.end());

  struct Pending {
    xcb_get_window_attributes_cookie_t attributes;
    xcb_get_property_cookie_t net_name, name, pid, wm_state;
  };
  std::vector<Pending> pending;
  pending.reserve(windows.size());
  for (xcb_window_t w : windows) {
    pending.push_back({xcb_get_window_attributes(c, w),
                       xcb_get_property(c, 0, w, atoms_.net_wm_name, atoms_.utf8_string, 0, kTitleWords),
                       xcb_get_property(c, 0, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, kTitleWords),
                       xcb_get_property(c, 0, w, atoms_.net_wm_pid, XCB_ATOM_CARDINAL, 0, 1),
                       xcb_get_property(c, 0, w, atoms_.wm_state, XCB_GET_PROPERTY_TYPE_ANY, 0, 1)});
  }
  // Every reply is collected, also of windows already skipped, so none is
  // left queued on the connection. A window gone meanwhile answers errors.
  for (const auto& p : pending) {
    Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(c, p.attributes, nullptr));
    Reply<xcb_get_property_reply_t> net_name(xcb_get_property_reply(c, p.net_name, nullptr));
    Reply<xcb_get_property_reply_t> name(xcb_get_property_reply(c, p.name, nullptr));
    Reply<xcb_get_property_reply_t> pid(xcb_get_property_reply(c, p.pid, nullptr));
    Reply<xcb_get_property_reply_t> wm_state(xcb_get_property_reply(c, p.wm_state, nullptr));
    if (!attributes) continue;
    if (attributes->map_state != XCB_MAP_STATE_VIEWABLE && !is_iconic(wm_state.get())) continue;
    std::string title;
    if (net_name && net_name->type == atoms_.utf8_string) title = sanitize_utf8(text_of(net_name.get()));
    if (title.empty() && name) {
      const auto bytes = text_of(name.get());
      title = name->type == atoms_.utf8_string ? sanitize_utf8(bytes) : latin1_to_utf8(bytes);
    }
    if (title.empty()) continue;
    std::uint32_t owner = 0;
    if (pid && pid->type == XCB_ATOM_CARDINAL && pid->format == 32 && xcb_get_property_value_length(pid.get()) >= 4) {
      std::memcpy(&owner, xcb_get_property_value(pid.get()), 4);
    }
    out.push_back(WindowTitle{owner, std::move(title)});
  }
  if (xcb_connection_has_error(c)) disconnect();
  return out;
}

}  // namespace talvoro::platform
