#include "platform/linux/shell_linux.h"

#include "platform/linux/folders_linux.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>
// Xlib names a macro Status; ours is the result type.
#undef Status

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/src/base/atomic_json.h"
#include "core/src/base/file_system.h"
#include "core/src/base/json.h"

namespace talvoro::platform {

// ---------------------------------------------------------------------------
// The queue of work for the UI thread: kept in order, drained by one idle
// source on the default main context. Closed at exit; what is left then is
// dropped (a waiting caller sees a broken promise).
class UiQueue {
 public:
  bool post(std::function<void()> fn) {
    bool schedule = false;
    {
      std::lock_guard lock(m_);
      if (closed_) return false;
      items_.push_back(std::move(fn));
      if (!scheduled_) scheduled_ = schedule = true;
    }
    if (schedule) {
      GSource* source = g_idle_source_new();
      g_source_set_priority(source, G_PRIORITY_DEFAULT);
      g_source_set_callback(source, &UiQueue::drain, this, nullptr);
      g_source_attach(source, nullptr);
      g_source_unref(source);
    }
    return true;
  }
  // Drops what is queued and accepts nothing more.
  void close() {
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard lock(m_);
      closed_ = true;
      dropped.swap(items_);
    }
  }
  // Runs what is queued now (and what that queues), on the UI thread.
  void run_pending() {
    for (;;) {
      std::deque<std::function<void()>> batch;
      {
        std::lock_guard lock(m_);
        if (items_.empty()) return;
        batch.swap(items_);
      }
      for (auto& fn : batch) fn();
    }
  }

 private:
  static gboolean drain(gpointer self) {
    auto* q = static_cast<UiQueue*>(self);
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(q->m_);
      q->scheduled_ = false;
      batch.swap(q->items_);
    }
    for (auto& fn : batch) fn();
    return G_SOURCE_REMOVE;
  }

  std::mutex m_;
  std::deque<std::function<void()>> items_;
  bool scheduled_ = false;
  bool closed_ = false;
};

struct ShellLinux::Win {
  ShellLinux* shell = nullptr;
  std::string label;
  WindowOptions options;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* ucm = nullptr;
  bool maximized = false;
  bool fullscreen = false;
  // The page's web process has ended and the page is not back yet.
  bool page_dead = false;
  // Pages made again after a death, counted from `first_renewal_us`.
  int renewals = 0;
  gint64 first_renewal_us = 0;
  // Runs while the page's web process does not answer; at its end the
  // process is ended.
  guint unresponsive_timer = 0;
  // The page has loaded (its bridge listens); until then, events to be kept
  // until heard wait here, the last of each name.
  bool page_loaded = false;
  std::map<std::string, std::string, std::less<>> kept_events;
};

namespace {

namespace bd = bridge_detail;
constexpr const char* kScheme = "app";
constexpr double kWebMemoryPollSeconds = 300;
// A page whose web process dies is made again at most this many times in
// this span; past that it is left until the window is shown again.
constexpr int kMaxRenewals = 3;
constexpr gint64 kRenewalSpanUs = 60 * G_USEC_PER_SEC;

std::string uri_for(std::string_view page) { return "app://localhost/" + std::string(page); }

// The desktop's look as GTK itself takes it: GTK_THEME ("Name" or
// "Name:variant") before the theme setting. Dark is the dark variant, a name
// with "dark" in it or GNOME's dark high-contrast theme; high contrast is
// either of GNOME's high-contrast themes, which is also what GTK makes of
// GNOME's accessibility switch, and what WebKit reports to the pages as
// prefers-contrast: more. `own_prefer_dark` is the user's own prefer-dark
// value while the shell holds GTK's setting.
PageLook look_from_settings(std::optional<bool> own_prefer_dark = std::nullopt) {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return {};
  gboolean prefer_dark = FALSE;
  gchar* setting = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &setting, nullptr);
  std::string name = setting != nullptr ? setting : "";
  g_free(setting);
  bool dark = own_prefer_dark ? *own_prefer_dark : prefer_dark != FALSE;
  if (const char* forced = g_getenv("GTK_THEME"); forced != nullptr && *forced != '\0') {
    std::string_view v(forced);
    if (const auto colon = v.rfind(':'); colon != std::string_view::npos) {
      dark = dark || v.substr(colon + 1) == "dark";
      v = v.substr(0, colon);
    }
    name = std::string(v);
  }
  gchar* lower = g_ascii_strdown(name.c_str(), -1);
  const bool inverse = std::strcmp(lower, "highcontrastinverse") == 0;
  PageLook out;
  out.high_contrast = inverse || std::strcmp(lower, "highcontrast") == 0;
  out.theme = dark || inverse || std::strstr(lower, "dark") != nullptr ? Tema::gelap : Tema::terang;
  g_free(lower);
  return out;
}

// What the page paints over most of its window in each look, drawn by the
// window and its view until the page paints, so that no window shows another
// colour first: the stylesheet's --dasar or --lembar, and in high contrast the
// engine's Canvas that both become (WebKitGTK's is white in light and
// rgb(30,30,30) in dark).
GdkRGBA page_colour(PageSurface surface, PageLook look) {
  const auto rgb = [](int r, int g, int b) { return GdkRGBA{r / 255.0, g / 255.0, b / 255.0, 1}; };
  const bool dark = look.theme == Tema::gelap;
  if (look.high_contrast) return dark ? rgb(0x1E, 0x1E, 0x1E) : rgb(0xFF, 0xFF, 0xFF);
  if (surface == PageSurface::sheet) return dark ? rgb(0x18, 0x22, 0x4A) : rgb(0xFF, 0xFF, 0xFF);
  return dark ? rgb(0x0F, 0x17, 0x33) : rgb(0xEE, 0xF0, 0xF5);
}

Monitor to_monitor(GdkMonitor* m) {
  GdkRectangle g{};
  gdk_monitor_get_geometry(m, &g);
  const int scale = std::max(1, gdk_monitor_get_scale_factor(m));
  Monitor out;
  out.x = g.x * scale;
  out.y = g.y * scale;
  out.width = static_cast<std::uint32_t>(std::max(0, g.width * scale));
  out.height = static_cast<std::uint32_t>(std::max(0, g.height * scale));
  out.scale = scale;
  return out;
}

GdkPixbuf* pixbuf_of(const Icon& icon) {
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != std::size_t(icon.width) * icon.height * 4) {
    return nullptr;
  }
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* p = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                           static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
  g_bytes_unref(bytes);
  return p;
}

std::filesystem::path own_executable() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path{} : p;
}

// Raises and focuses a window for a request of the user. The request comes
// from somewhere this process gets no input event of its own (a tray click,
// a second start, a notification, a link from the browser), so GTK's own
// timestamp, the last input in this process's windows, is older than what
// the user has done since in other programs, and a window manager that
// prevents focus stealing keeps the window behind them or only flags it.
// On X11 the request carries the server's time now instead, also as the
// window's user time before it is mapped.
void present_for_user(GtkWidget* window) {
  guint32 now = GDK_CURRENT_TIME;
  gtk_widget_realize(window);
  GdkWindow* gdk = gtk_widget_get_window(window);
  if (gdk != nullptr && GDK_IS_X11_WINDOW(gdk)) {
    now = gdk_x11_get_server_time(gdk);
    gdk_x11_window_set_user_time(gdk, now);
  }
  gtk_widget_show(window);
  gtk_window_present_with_time(GTK_WINDOW(window), now);
}

// One pending reply of a page's command call, owned by whoever answers it.
struct PendingReply {
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* context = nullptr;
  ~PendingReply() {
    if (reply != nullptr) webkit_script_message_reply_unref(reply);
    if (context != nullptr) g_object_unref(context);
  }
  void send(const Responder::Reply& r) {
    const std::string envelope = bd::reply_envelope(r.ok, r.json);
    JSCValue* value = jsc_value_new_string(context, envelope.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }
};

}  // namespace

// Signal handlers: plain functions with the window as user data.
struct ShellCallbacks {
  static void serve_page(WebKitURISchemeRequest* request, gpointer self) {
    auto* shell = static_cast<ShellLinux*>(self);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    std::optional<PageAsset> asset;
    if (uri != nullptr && bd::is_app_uri(uri) && shell->pages_.find) {
      asset = shell->pages_.find(bd::page_path(webkit_uri_scheme_request_get_path(request)));
    }
    const std::string body = asset ? asset->body : std::string("Tidak ditemukan");
    const std::string type = asset ? asset->mime_type : std::string("text/plain; charset=utf-8");
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, asset ? 200 : 404, nullptr);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    if (!shell->pages_.content_security_policy.empty()) {
      soup_message_headers_append(headers, "Content-Security-Policy", shell->pages_.content_security_policy.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
  }

  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      WebKitURIRequest* request = webkit_navigation_action_get_request(action);
      const char* uri = webkit_uri_request_get_uri(request);
      if (uri == nullptr || !bd::is_app_uri(uri)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
    }
    return FALSE;  // the default: use
  }

  static GtkWidget* create_popup(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  // The renderer crashed or was ended (all windows share it, so each view
  // hears this). The window keeps its place and size; only its page is gone.
  static void web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
    static_cast<ShellLinux::Win*>(data)->shell->page_process_gone(*static_cast<ShellLinux::Win*>(data));
  }

  static void load_changed(WebKitWebView*, WebKitLoadEvent load, gpointer data) {
    auto* w = static_cast<ShellLinux::Win*>(data);
    if (load == WEBKIT_LOAD_STARTED) w->page_loaded = false;
    if (load == WEBKIT_LOAD_FINISHED) w->shell->page_load_finished(*w);
  }

  // WebKit calls the web process unresponsive a few seconds into a wait for
  // it (an input event, a load), and responsive again once it answers.
  static void responsiveness_changed(GObject*, GParamSpec*, gpointer data) {
    static_cast<ShellLinux::Win*>(data)->shell->watch_responsiveness(*static_cast<ShellLinux::Win*>(data));
  }

  static gboolean unresponsive_too_long(gpointer data) {
    auto* w = static_cast<ShellLinux::Win*>(data);
    w->unresponsive_timer = 0;
    w->shell->end_stuck_process(*w);
    return G_SOURCE_REMOVE;
  }

  static gboolean context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
    return TRUE;  // no browser menu (back, reload, inspect) in the application
  }

  static gboolean command_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer data) {
    auto* w = static_cast<ShellLinux::Win*>(data);
    ShellLinux* shell = w->shell;
    std::string text;
    if (jsc_value_is_string(value)) {
      gchar* s = jsc_value_to_string(value);
      text = s != nullptr ? s : "";
      g_free(s);
    } else {
      gchar* s = jsc_value_to_json(value, 0);
      text = s != nullptr ? s : "";
      g_free(s);
    }
    auto pending = std::make_shared<PendingReply>();
    pending->reply = webkit_script_message_reply_ref(reply);
    pending->context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));

    auto call = bd::parse_command_message(text);
    if (!call) {
      pending->send({false, nlohmann::json(call.error().message).dump()});
      return TRUE;
    }
    std::function<void(CommandCall)> handler;
    {
      std::lock_guard lock(shell->handlers_m_);
      handler = shell->handlers_.command;
    }
    if (!handler) {
      pending->send({false, "\"tidak ada penangan perintah\""});
      return TRUE;
    }
    std::weak_ptr<UiQueue> queue = shell->queue_;
    auto post = [queue](std::function<void()> task) {
      auto q = queue.lock();
      return q && q->post(std::move(task));
    };
    Responder responder(bd::reply_on_ui_thread(std::move(pending), std::move(post), shell->ui_thread_.load()));
    const char* shown = webkit_web_view_get_uri(w->view);
    handler(CommandCall{w->label, std::move(call->name), std::move(call->args_json), std::move(responder),
                        bd::page_origin(shown != nullptr ? shown : "")});
    return TRUE;
  }

  // The 4.1 API hands this signal a WebKitJavascriptResult, not a JSCValue.
  static void window_op(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* w = static_cast<ShellLinux::Win*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (value == nullptr || !jsc_value_is_string(value)) return;
    gchar* op = jsc_value_to_string(value);
    GtkWindow* win = GTK_WINDOW(w->window);
    // The title bar's operations are granted per window, like commands.
    const auto allowed = [w](std::string_view operation) {
      std::function<bool(std::string_view, std::string_view, std::string_view)> gate;
      {
        std::lock_guard lock(w->shell->handlers_m_);
        gate = w->shell->handlers_.may_operate;
      }
      const char* shown = webkit_web_view_get_uri(w->view);
      return gate && gate(w->label, bd::page_origin(shown != nullptr ? shown : ""), operation);
    };
    if (g_strcmp0(op, "drag") == 0 && allowed("window|start_dragging")) {
      GdkDisplay* display = gtk_widget_get_display(w->window);
      GdkSeat* seat = gdk_display_get_default_seat(display);
      GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
      if (pointer != nullptr) {
        gint x = 0;
        gint y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        gtk_window_begin_move_drag(win, 1, x, y, GDK_CURRENT_TIME);
      }
    } else if (g_strcmp0(op, "toggle_maximize") == 0 && w->options.resizable && w->options.maximizable &&
               allowed("window|toggle_maximize")) {
      if (gtk_window_is_maximized(win)) {
        gtk_window_unmaximize(win);
      } else {
        gtk_window_maximize(win);
      }
    }
    g_free(op);
  }

  static gboolean delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<ShellLinux::Win*>(data);
    w->shell->remember_window_state(*w);
    w->shell->report(WindowEvent{w->label, WindowEventKind::close_requested, Tema::terang});
    return TRUE;  // never closed by the user: the program decides
  }

  static gboolean focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<ShellLinux::Win*>(data);
    w->shell->report(WindowEvent{w->label, WindowEventKind::focus_gained, Tema::terang});
    return FALSE;
  }

  static gboolean focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<ShellLinux::Win*>(data);
    w->shell->report(WindowEvent{w->label, WindowEventKind::focus_lost, Tema::terang});
    return FALSE;
  }

  static gboolean window_state(GtkWidget*, GdkEventWindowState* e, gpointer data) {
    auto* w = static_cast<ShellLinux::Win*>(data);
    w->maximized = (e->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    w->fullscreen = (e->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    return FALSE;
  }

  static void shown_or_hidden(GtkWidget*, gpointer data) { static_cast<ShellLinux::Win*>(data)->shell->recount_shown(); }

  static void realize(GtkWidget* widget, gpointer data) {
    auto* w = static_cast<ShellLinux::Win*>(data);
    GdkWindow* gdk = gtk_widget_get_window(widget);
    if (gdk == nullptr) return;
    // With GDK_FUNC_ALL set, the other bits name what is taken away.
    int functions = 0;
    if (!w->options.maximizable) functions |= GDK_FUNC_MAXIMIZE;
    if (!w->options.minimizable) functions |= GDK_FUNC_MINIMIZE;
    if (!w->options.closable) functions |= GDK_FUNC_CLOSE;
    if (!w->options.resizable) functions |= GDK_FUNC_RESIZE;
    if (functions != 0) gdk_window_set_functions(gdk, static_cast<GdkWMFunction>(GDK_FUNC_ALL | functions));
  }

  // The driver's session starts in a window the program already has; the
  // program decides which windows exist, never the driver.
  static WebKitWebView* automation_create_view(WebKitAutomationSession*, gpointer self) {
    return static_cast<ShellLinux*>(self)->automation_view();  // the window keeps its reference
  }

  static void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    auto* shell = static_cast<ShellLinux*>(self);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, shell->options_.product_name.c_str());
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(automation_create_view), self);
  }

  static void theme_setting(GObject*, GParamSpec*, gpointer self) { static_cast<ShellLinux*>(self)->on_theme_setting(); }

  // Until its view first draws, an opaque window shows its page's colour
  // rather than the GTK theme's window background.
  static gboolean paint_backdrop(GtkWidget*, cairo_t* cr, gpointer self) {
    const auto* w = static_cast<ShellLinux::Win*>(self);
    const GdkRGBA c = page_colour(w->options.surface, w->shell->look_);
    gdk_cairo_set_source_rgba(cr, &c);
    cairo_paint(cr);
    return FALSE;
  }

  // The desktop portal's "color-scheme": 1 prefers dark, 2 prefers light,
  // 0 has no preference (the GTK theme decides then).
  static std::optional<Tema> portal_scheme(GVariant* value) {
    GVariant* v = g_variant_ref(value);
    while (g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
      GVariant* inner = g_variant_get_variant(v);
      g_variant_unref(v);
      v = inner;
    }
    std::optional<Tema> out;
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) {
      const guint32 scheme = g_variant_get_uint32(v);
      if (scheme == 1) out = Tema::gelap;
      if (scheme == 2) out = Tema::terang;
    }
    g_variant_unref(v);
    return out;
  }

  static void portal_read(GObject* source, GAsyncResult* result, gpointer self) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply == nullptr) {
      // Cancelled (the shell is gone) or no portal: nothing to change.
      g_clear_error(&error);
      return;
    }
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    auto* shell = static_cast<ShellLinux*>(self);
    shell->portal_theme_ = portal_scheme(value);
    g_variant_unref(value);
    g_variant_unref(reply);
    shell->on_theme_setting();
  }

  static void portal_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                             GVariant* parameters, gpointer self) {
    const gchar* ns = nullptr;
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    g_variant_get(parameters, "(&s&sv)", &ns, &key, &value);
    if (g_strcmp0(ns, "org.freedesktop.appearance") == 0 && g_strcmp0(key, "color-scheme") == 0) {
      auto* shell = static_cast<ShellLinux*>(self);
      shell->portal_theme_ = portal_scheme(value);
      shell->on_theme_setting();
    }
    g_variant_unref(value);
  }
};

// ---------------------------------------------------------------------------

Result<std::unique_ptr<ShellLinux>> ShellLinux::create(ShellLinuxOptions options, FileSystem& files) {
  std::unique_ptr<ShellLinux> shell(new ShellLinux(std::move(options), files));
  if (auto ok = shell->init_gtk(); !ok) return fail(ok.error());
  return shell;
}

ShellLinux::ShellLinux(ShellLinuxOptions options, FileSystem& files)
    : options_(std::move(options)),
      files_(files),
      queue_(std::make_shared<UiQueue>()),
      ui_thread_(std::this_thread::get_id()),
      entries_(DesktopIdentity{options_.app_identifier, options_.product_name,
                               options_.executable.empty() ? own_executable() : options_.executable},
               files),
      tray_(
          [this](std::string_view id) {
            std::function<void(std::string_view)> h;
            {
              std::lock_guard lock(handlers_m_);
              h = handlers_.tray_menu;
            }
            if (h) h(id);
          },
          [this](const TrayEvent& e) {
            std::function<void(const TrayEvent&)> h;
            {
              std::lock_guard lock(handlers_m_);
              h = handlers_.tray_icon;
            }
            if (h) h(e);
          }),
      shortcuts_([this](std::string_view accel, KeyState state) {
        std::function<void(std::string_view, KeyState)> h;
        {
          std::lock_guard lock(handlers_m_);
          h = handlers_.shortcut;
        }
        if (h) h(accel, state);
      }),
      notifier_(options_.product_name, options_.app_identifier, [this](std::optional<std::int32_t> id) {
        std::function<void(std::optional<std::int32_t>)> h;
        {
          std::lock_guard lock(handlers_m_);
          h = handlers_.notification_click;
        }
        if (h) h(id);
      }) {
  std::weak_ptr<UiQueue> queue = queue_;
  instance_ = std::make_unique<SingleInstanceLinux>(
      options_.app_identifier,
      [this, queue](std::vector<std::string> args, std::string cwd) {
        auto q = queue.lock();
        if (!q) return;
        q->post([this, args = std::move(args), cwd = std::move(cwd)]() mutable {
          std::function<void(std::vector<std::string>, std::string)> h;
          {
            std::lock_guard lock(handlers_m_);
            h = handlers_.second_instance;
          }
          if (h) h(std::move(args), std::move(cwd));
        });
      },
      options_.runtime_folder);
  entries_.set_start_args([this] { return instance_->own_args(); });
  // The link handler runs on the UI thread like every handler.
  entries_.set_link_receiver([this](std::string links_json) {
    auto deliver = [this, links_json = std::move(links_json)] {
      std::function<void(std::string_view)> h;
      {
        std::lock_guard lock(handlers_m_);
        h = handlers_.links;
      }
      if (h) h(links_json);
    };
    if (on_ui_thread()) {
      deliver();
    } else {
      (void)post(std::move(deliver));
    }
  });
}

ShellLinux::~ShellLinux() {
  exiting_ = true;
  instance_.reset();  // no more hand-overs
  if (on_ui_thread()) shut_down_ui();
  queue_->close();
  queue_.reset();
  if (loop_ != nullptr) g_main_loop_unref(static_cast<GMainLoop*>(loop_));
}

Status ShellLinux::init_gtk() {
  if (g_get_prgname() == nullptr) g_set_prgname(options_.app_identifier.c_str());
  // X11 first, also in a Wayland session that offers XWayland: only there can
  // the pill be placed and kept on top and the shortcut's keys be grabbed.
  // GDK_BACKEND still picks another, and without X11 GTK takes what there is.
  gdk_set_allowed_backends("x11,*");
  if (!gtk_init_check(nullptr, nullptr)) return fail("layar tidak tersedia");
  loop_ = g_main_loop_new(nullptr, FALSE);
  look_ = look_from_settings();
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return fail("pengaturan GTK tidak tersedia");
  theme_handlers_[0] = g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(ShellCallbacks::theme_setting), this);
  theme_handlers_[1] =
      g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(ShellCallbacks::theme_setting), this);
  on_theme_setting();
  watch_portal_theme();

  if (!options_.data_folder.empty()) {
    const auto web = options_.data_folder / "webview";
    const auto cache = options_.data_folder / "webview-cache";
    // The pages' stored data is the user's alone; WebKit would make these 0755.
    (void)ensure_private_folder(web);
    (void)ensure_private_folder(cache);
    data_ = webkit_website_data_manager_new("base-data-directory", web.c_str(), "base-cache-directory", cache.c_str(),
                                            nullptr);
  } else {
    data_ = webkit_website_data_manager_new_ephemeral();
  }
  // The web process measures its own memory every poll interval by reading
  // the whole of /proc/self/smaps (over a thousand reads); at WebKit's 30 s
  // that was most of what the pages cost while every window is hidden. The
  // machine's memory pressure still reaches it at once from this process's
  // own monitor.
  WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_poll_interval(memory, kWebMemoryPollSeconds);
  context_ = WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data_, "memory-pressure-settings", memory, nullptr));
  webkit_memory_pressure_settings_free(memory);
  webkit_web_context_register_uri_scheme(context_, kScheme, ShellCallbacks::serve_page, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  if (!options_.trusted_certificate.empty()) {
    GError* error = nullptr;
    if (GTlsCertificate* certificate = g_tls_certificate_new_from_file(options_.trusted_certificate.c_str(), &error)) {
      webkit_web_context_allow_tls_certificate_for_host(context_, certificate, options_.trusted_certificate_host.c_str());
      g_object_unref(certificate);
    } else {
      g_error_free(error);  // the pages then trust only the system's authorities
    }
  }
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(ShellCallbacks::automation_started), this);
  }
  return {};
}

WebKitWebView* ShellLinux::automation_view() {
  // The session may be asked for before setup has opened the first window.
  const gint64 until = g_get_monotonic_time() + 30 * G_USEC_PER_SEC;
  while (windows_.empty() && !exiting_ && g_get_monotonic_time() < until) g_main_context_iteration(nullptr, TRUE);
  for (auto& [label, w] : windows_) {
    if (gtk_widget_get_visible(w->window)) return w->view;
  }
  return windows_.empty() ? nullptr : windows_.begin()->second->view;
}

void ShellLinux::watch_portal_theme() {
  // Desktops of today keep the light/dark choice in the settings portal; the
  // GTK theme name is the older way and stays the fallback.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return;
  // This is the connection the tray, the notifications and the keyring share,
  // held here for the whole run. GLib ends the process (SIGTERM) when that
  // connection closes; a bus daemon that goes away must not take a running
  // recording with it, so the program goes on without the bus.
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  portal_bus_ = bus;
  portal_cancel_ = g_cancellable_new();
  portal_signal_ = g_dbus_connection_signal_subscribe(
      bus, "org.freedesktop.portal.Desktop", "org.freedesktop.portal.Settings", "SettingChanged",
      "/org/freedesktop/portal/desktop", nullptr, G_DBUS_SIGNAL_FLAGS_NONE, ShellCallbacks::portal_changed, this, nullptr);
  g_dbus_connection_call(bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                         "org.freedesktop.portal.Settings", "Read",
                         g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NONE, 3000, static_cast<GCancellable*>(portal_cancel_),
                         ShellCallbacks::portal_read, this);
}

void ShellLinux::shut_down_ui() {
  if (shut_down_) return;
  shut_down_ = true;
  if (portal_cancel_ != nullptr) {
    g_cancellable_cancel(static_cast<GCancellable*>(portal_cancel_));
    g_object_unref(portal_cancel_);
    portal_cancel_ = nullptr;
  }
  if (portal_bus_ != nullptr) {
    if (portal_signal_ != 0) g_dbus_connection_signal_unsubscribe(static_cast<GDBusConnection*>(portal_bus_), portal_signal_);
    g_object_unref(portal_bus_);
    portal_bus_ = nullptr;
  }
  for (auto& [label, w] : windows_) remember_window_state(*w);
  for (auto& [label, w] : windows_) destroy_win(*w);
  windows_.clear();
  tray_.remove_all();
  // While the runtime still turns (a show's report goes there), and at once:
  // a notification server that does not answer must not hold up the end.
  notifier_.shut_down();
  (void)shortcuts_.unregister_all();
  GtkSettings* settings = gtk_settings_get_default();
  for (auto& id : theme_handlers_) {
    if (id != 0 && settings != nullptr) g_signal_handler_disconnect(settings, id);
    id = 0;
  }
  if (context_ != nullptr) {
    g_object_unref(context_);
    context_ = nullptr;
  }
  if (data_ != nullptr) {
    g_object_unref(data_);
    data_ = nullptr;
  }
}

// --- threading ---

bool ShellLinux::on_ui_thread() const { return std::this_thread::get_id() == ui_thread_.load(); }

Status ShellLinux::post(std::function<void()> fn) {
  if (exiting_) return fail("shell sudah berhenti");
  if (!queue_->post(std::move(fn))) return fail("shell sudah berhenti");
  return {};
}

template <class R>
R ShellLinux::on_ui(std::function<R()> fn, R gone) {
  if (on_ui_thread()) return fn();
  if (exiting_) return gone;
  auto promise = std::make_shared<std::promise<R>>();
  auto future = promise->get_future();
  if (!queue_->post([promise, fn = std::move(fn)] { promise->set_value(fn()); })) return gone;
  try {
    return future.get();
  } catch (const std::future_error&) {
    return gone;  // the queue closed first
  }
}

void ShellLinux::report(const WindowEvent& e) {
  std::function<void(const WindowEvent&)> h;
  {
    std::lock_guard lock(handlers_m_);
    h = handlers_.window_event;
  }
  if (h) h(e);
}

int ShellLinux::run() {
  ui_thread_ = std::this_thread::get_id();
  if (!exiting_) g_main_loop_run(static_cast<GMainLoop*>(loop_));
  exiting_ = true;
  // What was handed over before the exit still runs, in order; nothing after.
  queue_->run_pending();
  queue_->close();
  shut_down_ui();
  // Let the web processes and the tray host see the windows go.
  for (int i = 0; i < 200 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
  return exit_code_.load();
}

void ShellLinux::exit(int code) {
  // Nothing handed over from here on would run.
  if (instance_) instance_->stop_taking_hand_overs();
  bool expected = false;
  if (exiting_.compare_exchange_strong(expected, true)) exit_code_ = code;
  if (loop_ != nullptr) g_main_loop_quit(static_cast<GMainLoop*>(loop_));
  g_main_context_wakeup(nullptr);
}

// --- Shell ---

Status ShellLinux::init_component(Component c, const WindowStatePolicy& window_state) {
  switch (c) {
    case Component::notification:
      return notifier_.init();
    case Component::window_state:
      return on_ui<Status>(
          [this, window_state]() -> Status {
            window_state_ = window_state;
            keep_window_state_ = !options_.data_folder.empty();
            load_window_state();
            return {};
          },
          fail("shell sudah berhenti"));
    case Component::global_shortcut:  // registrations fail on a display that is not X11
    case Component::link_scheme:
    case Component::clipboard:
    case Component::autostart:
    case Component::updater:
      return {};
  }
  return {};
}

void ShellLinux::set_handlers(ShellHandlers handlers) {
  std::lock_guard lock(handlers_m_);
  handlers_ = std::move(handlers);
}

void ShellLinux::set_page_source(PageSource source) {
  (void)on_ui<Status>(
      [&]() -> Status {
        pages_ = std::move(source);
        return {};
      },
      fail(""));
}

void ShellLinux::set_window_icon(std::optional<Icon> icon) {
  (void)on_ui<Status>(
      [&]() -> Status {
        window_icon_ = std::move(icon);
        GdkPixbuf* p = window_icon_ ? pixbuf_of(*window_icon_) : nullptr;
        gtk_window_set_default_icon(p);
        for (auto& [label, w] : windows_) gtk_window_set_icon(GTK_WINDOW(w->window), p);
        if (p != nullptr) g_object_unref(p);
        // The launcher shows the same picture; without it the menu shows a
        // generic one, which is no reason to fail.
        if (window_icon_) (void)entries_.install_icon(*window_icon_);
        return {};
      },
      fail(""));
}

Status ShellLinux::emit_to_pages(std::string_view label, std::string_view event, std::string_view payload_json,
                                 PageDelivery delivery) {
  if (exiting_) return fail("shell sudah berhenti");
  if (!nlohmann::json::accept(payload_json)) return fail("muatan event bukan JSON");
  // With every window hidden, a meter does not wake the UI thread at all.
  if (delivery == PageDelivery::shown_only && shown_windows_.load() == 0) return {};
  return post([this, l = std::string(label), e = std::string(event), p = std::string(payload_json), delivery] {
    deliver_event(l, e, p, delivery);
  });
}

void ShellLinux::deliver_event(std::string_view label, const std::string& event, const std::string& payload,
                               PageDelivery delivery) {
  const bool keep = delivery == PageDelivery::kept_until_heard;
  for (auto& [l, w] : windows_) {
    if (!label.empty() && l != label) continue;
    // A hidden page would wake its web process for nothing it shows.
    if (delivery == PageDelivery::shown_only && !gtk_widget_get_visible(w->window)) continue;
    // A page still loading would run it in the document it leaves, or in
    // none: it waits for the load to end.
    if (keep && !w->page_loaded) {
      w->kept_events.insert_or_assign(event, payload);
      continue;
    }
    call_page_emit(*w, event, payload, keep);
  }
}

void ShellLinux::call_page_emit(Win& w, const std::string& event, const std::string& payload, bool keep) {
  // The event name and the payload travel as string arguments of a function
  // call: never as script text. (WebKit passes no boolean argument.)
  static constexpr const char* kBody = "if (window.__TALVORO__) window.__TALVORO__.__emit(event, payload);";
  static constexpr const char* kKeptBody =
      "if (window.__TALVORO__) window.__TALVORO__.__emit(event, payload, true);";
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&args, "{sv}", "event", g_variant_new_string(event.c_str()));
  g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(payload.c_str()));
  // WebKit does not take the arguments' floating reference: it is taken
  // here and dropped after the call, or every event's payload stays.
  GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&args));
  webkit_web_view_call_async_javascript_function(w.view, keep ? kKeptBody : kBody, -1, arguments, nullptr, nullptr,
                                                 nullptr, nullptr, nullptr);
  g_variant_unref(arguments);
}

void ShellLinux::page_load_finished(Win& w) {
  w.page_loaded = true;
  auto kept = std::exchange(w.kept_events, {});
  for (const auto& [event, payload] : kept) call_page_emit(w, event, payload, true);
}

// --- Windows ---

ShellLinux::Win* ShellLinux::find(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

WebKitWebView* ShellLinux::web_view(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second->view;
}

Status ShellLinux::create_window_impl(const WindowOptions& options) {
  return on_ui<Status>([&] { return create_window_now(options); }, fail("shell sudah berhenti"));
}

Status ShellLinux::create_window_now(const WindowOptions& o) {
  if (find(o.label) != nullptr) return fail("jendela sudah ada");
  if (exiting_) return fail("shell sudah berhenti");
  auto w = std::make_unique<Win>();
  w->shell = this;
  w->label = o.label;
  w->options = o;

  w->ucm = webkit_user_content_manager_new();
  WebKitUserScript* script = webkit_user_script_new(std::string(bridge_script()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(w->ucm, script);
  webkit_user_script_unref(script);
  // Connect before registering: a message may come as soon as the page runs.
  g_signal_connect(w->ucm, "script-message-with-reply-received::talvoro", G_CALLBACK(ShellCallbacks::command_message), w.get());
  g_signal_connect(w->ucm, "script-message-received::talvoroWindow", G_CALLBACK(ShellCallbacks::window_op), w.get());
  webkit_user_content_manager_register_script_message_handler_with_reply(w->ucm, "talvoro", nullptr);
  webkit_user_content_manager_register_script_message_handler(w->ucm, "talvoroWindow");

  // Related to a living view, the new one joins its web process.
  w->view = make_view(*w, living_view(nullptr));

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  w->window = window;
  GtkWindow* win = GTK_WINDOW(window);
  gtk_window_set_title(win, o.title.c_str());
  const int width = static_cast<int>(std::lround(o.width));
  const int height = static_cast<int>(std::lround(o.height));
  gtk_window_set_default_size(win, width, height);
  // A fixed size is a minimum equal to the maximum: GTK's own non-resizable
  // mode sizes the window to its content's request instead, and a web view
  // has none of its own.
  set_size_hints(*w, width, height);
  gtk_window_set_decorated(win, o.decorations);
  gtk_window_set_deletable(win, o.closable);
  gtk_window_set_keep_above(win, o.always_on_top);
  gtk_window_set_skip_taskbar_hint(win, o.skip_taskbar);
  gtk_window_set_skip_pager_hint(win, o.skip_taskbar);
  gtk_window_set_focus_on_map(win, o.focused);
  if (o.centered) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  if (o.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(window);
    GdkVisual* visual = gdk_screen_get_rgba_visual(screen);
    if (visual != nullptr && gdk_screen_is_composited(screen)) {
      gtk_widget_set_visual(window, visual);
      gtk_widget_set_app_paintable(window, TRUE);
    }
  } else {
    gtk_widget_set_app_paintable(window, TRUE);
    g_signal_connect(window, "draw", G_CALLBACK(ShellCallbacks::paint_backdrop), w.get());
  }
  if (window_icon_) {
    if (GdkPixbuf* p = pixbuf_of(*window_icon_)) {
      gtk_window_set_icon(win, p);
      g_object_unref(p);
    }
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(w->view));
  g_signal_connect(window, "delete-event", G_CALLBACK(ShellCallbacks::delete_event), w.get());
  g_signal_connect(window, "focus-in-event", G_CALLBACK(ShellCallbacks::focus_in), w.get());
  g_signal_connect(window, "focus-out-event", G_CALLBACK(ShellCallbacks::focus_out), w.get());
  g_signal_connect(window, "window-state-event", G_CALLBACK(ShellCallbacks::window_state), w.get());
  g_signal_connect(window, "realize", G_CALLBACK(ShellCallbacks::realize), w.get());
  g_signal_connect_after(window, "show", G_CALLBACK(ShellCallbacks::shown_or_hidden), w.get());
  g_signal_connect_after(window, "hide", G_CALLBACK(ShellCallbacks::shown_or_hidden), w.get());

  restore_window_state(*w);
  webkit_web_view_load_uri(w->view, uri_for(o.page).c_str());
  gtk_widget_show(GTK_WIDGET(w->view));
  if (o.visible) {
    if (o.focused) {
      present_for_user(window);
    } else {
      gtk_widget_show(window);
    }
  }
  windows_.emplace(o.label, std::move(w));
  recount_shown();
  return {};
}

WebKitWebView* ShellLinux::make_view(Win& w, WebKitWebView* related) {
  GObject* view = nullptr;
  if (related != nullptr) {
    // A related view is controlled by automation when the first one is.
    view = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager", w.ucm, nullptr));
  } else {
    view = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", w.ucm,
                                 "is-controlled-by-automation", static_cast<gboolean>(options_.automation), nullptr));
  }
  WebKitWebView* v = WEBKIT_WEB_VIEW(view);
  WebKitSettings* settings = webkit_web_view_get_settings(v);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  g_signal_connect(view, "decide-policy", G_CALLBACK(ShellCallbacks::decide_policy), &w);
  g_signal_connect(view, "create", G_CALLBACK(ShellCallbacks::create_popup), &w);
  g_signal_connect(view, "context-menu", G_CALLBACK(ShellCallbacks::context_menu), &w);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(ShellCallbacks::web_process_terminated), &w);
  g_signal_connect(view, "load-changed", G_CALLBACK(ShellCallbacks::load_changed), &w);
  g_signal_connect(view, "notify::is-web-process-responsive", G_CALLBACK(ShellCallbacks::responsiveness_changed), &w);
  const GdkRGBA clear{0, 0, 0, 0};
  const GdkRGBA bg = w.options.transparent ? clear : page_colour(w.options.surface, look_);
  webkit_web_view_set_background_color(v, &bg);
  return v;
}

WebKitWebView* ShellLinux::living_view(const Win* except) const {
  for (const auto& [label, other] : windows_) {
    if (other.get() != except && !other->page_dead && other->view != nullptr) return other->view;
  }
  return nullptr;
}

void ShellLinux::watch_responsiveness(Win& w) {
  if (w.page_dead || webkit_web_view_get_is_web_process_responsive(w.view) != FALSE) {
    stop_unresponsive_timer(w);
    return;
  }
  if (w.unresponsive_timer != 0) return;
  const auto ms = std::clamp<long long>(options_.unresponsive_limit.count(), 1, G_MAXUINT);
  w.unresponsive_timer = g_timeout_add(static_cast<guint>(ms), ShellCallbacks::unresponsive_too_long, &w);
}

void ShellLinux::stop_unresponsive_timer(Win& w) {
  if (w.unresponsive_timer != 0) g_source_remove(w.unresponsive_timer);
  w.unresponsive_timer = 0;
}

void ShellLinux::end_stuck_process(Win& w) {
  if (exiting_ || w.page_dead || webkit_web_view_get_is_web_process_responsive(w.view) != FALSE) return;
  // Every window's page is in this process and stuck with it; ending it
  // makes each view report "web-process-terminated", which loads the pages
  // again.
  webkit_web_view_terminate_web_process(w.view);
}

void ShellLinux::page_process_gone(Win& w) {
  w.page_dead = true;
  w.page_loaded = false;
  stop_unresponsive_timer(w);
  if (exiting_) return;
  const gint64 now = g_get_monotonic_time();
  if (w.renewals == 0 || now - w.first_renewal_us > kRenewalSpanUs) {
    w.renewals = 0;
    w.first_renewal_us = now;
  }
  if (w.renewals >= kMaxRenewals) return;  // left until the window is shown again
  ++w.renewals;
  // After the signal: every view of the dead process hears it first.
  (void)post([this, label = w.label] {
    Win* again = find(label);
    if (again != nullptr && again->page_dead) renew_page(*again);
  });
}

void ShellLinux::renew_page(Win& w) {
  // A view of its own would also start a web process of its own; related to
  // a living one, it joins the one the other windows share.
  WebKitWebView* related = living_view(&w);
  // The page comes back at the address it had, its route included (the
  // view's own address is its first load's again once the process is gone).
  WebKitBackForwardListItem* item = webkit_back_forward_list_get_current_item(webkit_web_view_get_back_forward_list(w.view));
  const char* shown = item != nullptr ? webkit_back_forward_list_item_get_uri(item) : webkit_web_view_get_uri(w.view);
  const std::string address = shown != nullptr && bd::is_app_uri(shown) ? shown : uri_for(w.options.page);
  g_signal_handlers_disconnect_by_data(w.view, &w);
  stop_unresponsive_timer(w);
  gtk_widget_destroy(GTK_WIDGET(w.view));
  w.view = make_view(w, related);
  w.page_dead = false;
  gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));
  webkit_web_view_load_uri(w.view, address.c_str());
  gtk_widget_show(GTK_WIDGET(w.view));
  gtk_widget_grab_focus(GTK_WIDGET(w.view));
}

void ShellLinux::recount_shown() {
  int n = 0;
  for (const auto& [label, w] : windows_) {
    if (w->window != nullptr && gtk_widget_get_visible(w->window)) ++n;
  }
  shown_windows_.store(n);
}

void ShellLinux::set_size_hints(Win& w, int width, int height) {
  const WindowOptions& o = w.options;
  GdkGeometry g{};
  int mask = 0;
  if (!o.resizable) {
    g.min_width = g.max_width = width;
    g.min_height = g.max_height = height;
    mask = GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE;
  } else if (o.min_width || o.min_height) {
    g.min_width = static_cast<int>(std::lround(o.min_width.value_or(1)));
    g.min_height = static_cast<int>(std::lround(o.min_height.value_or(1)));
    mask = GDK_HINT_MIN_SIZE;
  }
  gtk_window_set_geometry_hints(GTK_WINDOW(w.window), nullptr, mask != 0 ? &g : nullptr, static_cast<GdkWindowHints>(mask));
}

void ShellLinux::destroy_win(Win& w) {
  if (w.ucm != nullptr) {
    g_signal_handlers_disconnect_by_data(w.ucm, &w);
    webkit_user_content_manager_unregister_script_message_handler(w.ucm, "talvoro");
    webkit_user_content_manager_unregister_script_message_handler(w.ucm, "talvoroWindow");
  }
  if (w.view != nullptr) g_signal_handlers_disconnect_by_data(w.view, &w);
  stop_unresponsive_timer(w);
  if (w.window != nullptr) {
    g_signal_handlers_disconnect_by_data(w.window, &w);
    gtk_widget_destroy(w.window);
  }
  if (w.ucm != nullptr) g_object_unref(w.ucm);
  w.window = nullptr;
  w.view = nullptr;
  w.ucm = nullptr;
}

bool ShellLinux::window_exists_impl(std::string_view label) {
  return on_ui<bool>([&] { return find(label) != nullptr; }, false);
}

Status ShellLinux::destroy_window_impl(std::string_view label) {
  return on_ui<Status>(
      [&]() -> Status {
        auto it = windows_.find(label);
        if (it == windows_.end()) return fail("jendela tidak ada");
        remember_window_state(*it->second);
        destroy_win(*it->second);
        windows_.erase(it);
        recount_shown();
        return {};
      },
      fail("shell sudah berhenti"));
}

Status ShellLinux::with_window(std::string_view label, const std::function<void(Win&)>& fn) {
  return on_ui<Status>(
      [&]() -> Status {
        Win* w = find(label);
        if (w == nullptr) return fail("jendela tidak ada");
        fn(*w);
        return {};
      },
      fail("shell sudah berhenti"));
}

template <class T>
Result<T> ShellLinux::ask_window(std::string_view label, const std::function<T(Win&)>& fn) {
  return on_ui<Result<T>>(
      [&]() -> Result<T> {
        Win* w = find(label);
        if (w == nullptr) return fail("jendela tidak ada");
        return fn(*w);
      },
      fail("shell sudah berhenti"));
}

Status ShellLinux::show_impl(std::string_view label) {
  return with_window(label, [this](Win& w) {
    if (w.page_dead) {
      w.renewals = 0;
      renew_page(w);
    }
    if (w.options.focused) {
      present_for_user(w.window);
    } else {
      gtk_widget_show(w.window);
    }
  });
}

Status ShellLinux::hide_impl(std::string_view label) {
  return with_window(label, [this](Win& w) {
    // Told before the window goes, so that its page stops what it plays; a
    // minimised page is hidden too and hears nothing.
    if (gtk_widget_get_visible(w.window) && w.page_loaded && !w.page_dead) {
      call_page_emit(w, std::string(kWindowHiddenEvent), "null", false);
    }
    remember_window_state(w);
    gtk_widget_hide(w.window);
  });
}

Status ShellLinux::minimize_impl(std::string_view label) {
  return with_window(label, [](Win& w) { gtk_window_iconify(GTK_WINDOW(w.window)); });
}
Status ShellLinux::unminimize_impl(std::string_view label) {
  return with_window(label, [](Win& w) { gtk_window_deiconify(GTK_WINDOW(w.window)); });
}
Status ShellLinux::maximize_impl(std::string_view label) {
  return with_window(label, [](Win& w) { gtk_window_maximize(GTK_WINDOW(w.window)); });
}
Status ShellLinux::unmaximize_impl(std::string_view label) {
  return with_window(label, [](Win& w) { gtk_window_unmaximize(GTK_WINDOW(w.window)); });
}
Status ShellLinux::set_focus_impl(std::string_view label) {
  return with_window(label, [](Win& w) {
    if (gtk_widget_get_visible(w.window)) {
      present_for_user(w.window);
      gtk_widget_grab_focus(GTK_WIDGET(w.view));
    }
  });
}
Status ShellLinux::set_always_on_top_impl(std::string_view label, bool on) {
  return with_window(label, [on](Win& w) {
    w.options.always_on_top = on;
    gtk_window_set_keep_above(GTK_WINDOW(w.window), on);
  });
}
Status ShellLinux::set_size_impl(std::string_view label, double width, double height) {
  if (!(width >= 1 && height >= 1 && width < 1e5 && height < 1e5)) return fail("ukuran tidak valid");
  return with_window(label, [width, height](Win& w) {
    const int wi = static_cast<int>(std::lround(width));
    const int he = static_cast<int>(std::lround(height));
    set_size_hints(w, wi, he);
    gtk_window_resize(GTK_WINDOW(w.window), wi, he);
  });
}
Status ShellLinux::set_position_impl(std::string_view label, std::int32_t x, std::int32_t y) {
  return with_window(label, [x, y](Win& w) {
    const int scale = std::max(1, gtk_widget_get_scale_factor(w.window));
    gtk_window_move(GTK_WINDOW(w.window), x / scale, y / scale);
  });
}

Result<bool> ShellLinux::is_visible_impl(std::string_view label) {
  return ask_window<bool>(label, [](Win& w) { return gtk_widget_get_visible(w.window) != FALSE; });
}
Result<bool> ShellLinux::is_focused_impl(std::string_view label) {
  return ask_window<bool>(label, [](Win& w) { return gtk_window_is_active(GTK_WINDOW(w.window)) != FALSE; });
}
Result<bool> ShellLinux::is_resizable_impl(std::string_view label) {
  return ask_window<bool>(label, [](Win& w) { return w.options.resizable; });
}
Result<bool> ShellLinux::is_maximized_impl(std::string_view label) {
  return ask_window<bool>(label, [](Win& w) { return gtk_window_is_maximized(GTK_WINDOW(w.window)) != FALSE; });
}
Result<Tema> ShellLinux::theme_impl(std::string_view label) {
  return ask_window<Tema>(label, [this](Win&) { return look_.theme; });
}

Status ShellLinux::apply_backdrop_impl(std::string_view, bool) {
  return fail("desktop ini tidak punya efek latar jendela");
}

std::optional<Monitor> ShellLinux::primary_monitor_impl() {
  return on_ui<std::optional<Monitor>>(
      []() -> std::optional<Monitor> {
        GdkDisplay* d = gdk_display_get_default();
        if (d == nullptr) return std::nullopt;
        GdkMonitor* m = gdk_display_get_primary_monitor(d);
        if (m == nullptr && gdk_display_get_n_monitors(d) > 0) m = gdk_display_get_monitor(d, 0);
        if (m == nullptr) return std::nullopt;
        return to_monitor(m);
      },
      std::nullopt);
}

std::optional<Monitor> ShellLinux::monitor_at_impl(double x, double y) {
  return on_ui<std::optional<Monitor>>(
      [x, y]() -> std::optional<Monitor> {
        GdkDisplay* d = gdk_display_get_default();
        if (d == nullptr) return std::nullopt;
        for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) {
          const Monitor m = to_monitor(gdk_display_get_monitor(d, i));
          if (x >= m.x && y >= m.y && x < m.x + double(m.width) && y < m.y + double(m.height)) return m;
        }
        return std::nullopt;
      },
      std::nullopt);
}

// --- theme ---

void ShellLinux::on_theme_setting() {
  // WebKit gives the pages GTK's prefer-dark setting as their own preference
  // (prefers-color-scheme), by which they paint until the theme's answer
  // arrives. The shell holds it at the portal's choice, and at dark under
  // GNOME's dark high-contrast theme, whose name WebKit does not take as
  // dark; otherwise the user's own value is GTK's again.
  GtkSettings* settings = gtk_settings_get_default();
  gboolean dark = FALSE;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
  const PageLook desktop = look_from_settings(gtk_prefer_dark_);
  std::optional<bool> hold;
  if (portal_theme_) {
    hold = *portal_theme_ == Tema::gelap;
  } else if (desktop.high_contrast && desktop.theme == Tema::gelap) {
    hold = true;
  }
  std::optional<bool> want;
  if (hold) {
    if (!gtk_prefer_dark_) gtk_prefer_dark_ = dark != FALSE;
    want = *hold;
  } else if (gtk_prefer_dark_) {
    want = *gtk_prefer_dark_;
    gtk_prefer_dark_.reset();
  }
  // Setting it runs this again through its notification.
  if (want && (dark != FALSE) != *want) g_object_set(settings, "gtk-application-prefer-dark-theme", *want, nullptr);
  PageLook look = look_from_settings(gtk_prefer_dark_);
  if (portal_theme_) look.theme = *portal_theme_;
  if (look == look_) return;
  const bool theme_changed = look.theme != look_.theme;
  look_ = look;
  std::vector<std::string> labels;
  for (auto& [label, w] : windows_) {
    if (!w->options.transparent) {
      const GdkRGBA bg = page_colour(w->options.surface, look);
      if (w->view != nullptr) webkit_web_view_set_background_color(w->view, &bg);
      if (w->window != nullptr) gtk_widget_queue_draw(w->window);
    }
    labels.push_back(label);
  }
  if (!theme_changed) return;
  const Tema t = look.theme;
  for (const auto& label : labels) report(WindowEvent{label, WindowEventKind::theme_changed, t});
}

// --- window state ---

void ShellLinux::load_window_state() {
  stored_state_.clear();
  if (!keep_window_state_) return;
  auto text = files_.read_file(options_.data_folder / window_state_.file_name);
  if (!text) return;
  // Nesting is bounded before anything is written back: writing recurses
  // once per level.
  const auto parsed = parse_json(*text);
  if (!parsed || !parsed->is_object()) return;
  const nlohmann::json& doc = *parsed;
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    if (it.value().is_object()) stored_state_[it.key()] = it.value().dump();
  }
}

void ShellLinux::restore_window_state(Win& w) {
  if (!keep_window_state_) return;
  const auto& deny = window_state_.denylist;
  if (std::find(deny.begin(), deny.end(), w.label) != deny.end()) return;
  auto it = stored_state_.find(w.label);
  if (it == stored_state_.end()) return;
  const auto s = nlohmann::json::parse(it->second, nullptr, false);
  const WindowStatePolicy::Kept& kept = window_state_.kept;
  GtkWindow* win = GTK_WINDOW(w.window);
  auto num = [&](const char* key) -> std::optional<int> {
    auto v = s.find(key);
    if (v == s.end() || !v->is_number_integer()) return std::nullopt;
    const auto n = v->get<std::int64_t>();
    if (n < -100000 || n > 100000) return std::nullopt;
    return static_cast<int>(n);
  };
  auto flag = [&](const char* key) { return s.contains(key) && s[key].is_boolean() && s[key].get<bool>(); };
  if (kept.size) {
    const auto wi = num("width");
    const auto he = num("height");
    if (wi && he && *wi > 0 && *he > 0) gtk_window_set_default_size(win, *wi, *he);
  }
  if (kept.position) {
    const auto x = num("x");
    const auto y = num("y");
    GdkDisplay* d = gdk_display_get_default();
    // Only onto a monitor that still exists: never off every screen.
    if (x && y && d != nullptr && gdk_display_get_monitor_at_point(d, *x + 20, *y + 20) != nullptr) {
      GdkRectangle g{};
      gdk_monitor_get_geometry(gdk_display_get_monitor_at_point(d, *x + 20, *y + 20), &g);
      if (*x + 20 >= g.x && *x + 20 < g.x + g.width && *y + 20 >= g.y && *y + 20 < g.y + g.height) {
        gtk_window_set_position(win, GTK_WIN_POS_NONE);
        gtk_window_move(win, *x, *y);
      }
    }
  }
  if (kept.maximized && flag("maximized")) gtk_window_maximize(win);
  if (kept.decorations && s.contains("decorated") && s["decorated"].is_boolean()) {
    gtk_window_set_decorated(win, s["decorated"].get<bool>());
  }
  if (kept.fullscreen && flag("fullscreen")) gtk_window_fullscreen(win);
}

void ShellLinux::remember_window_state(Win& w) {
  if (!keep_window_state_) return;
  const auto& deny = window_state_.denylist;
  if (std::find(deny.begin(), deny.end(), w.label) != deny.end()) return;
  if (!gtk_widget_get_visible(w.window)) return;  // hidden: what was remembered before still holds
  GtkWindow* win = GTK_WINDOW(w.window);
  nlohmann::json s = nlohmann::json::object();
  if (!w.maximized && !w.fullscreen) {
    int wi = 0, he = 0, x = 0, y = 0;
    gtk_window_get_size(win, &wi, &he);
    gtk_window_get_position(win, &x, &y);
    s["width"] = wi;
    s["height"] = he;
    s["x"] = x;
    s["y"] = y;
  } else if (auto it = stored_state_.find(w.label); it != stored_state_.end()) {
    // Keep the size to restore to when the window comes back unmaximised.
    const auto old = nlohmann::json::parse(it->second, nullptr, false);
    for (const char* key : {"width", "height", "x", "y"}) {
      if (old.is_object() && old.contains(key)) s[key] = old[key];
    }
  }
  s["maximized"] = w.maximized;
  s["fullscreen"] = w.fullscreen;
  s["decorated"] = gtk_window_get_decorated(win) != FALSE;
  stored_state_[w.label] = s.dump();
  save_window_state();
}

void ShellLinux::save_window_state() {
  if (!keep_window_state_) return;
  nlohmann::json doc = nlohmann::json::object();
  for (const auto& [label, text] : stored_state_) doc[label] = nlohmann::json::parse(text, nullptr, false);
  (void)save_json_atomic(files_, options_.data_folder / window_state_.file_name, doc.dump());
}

// --- Tray ---

Status ShellLinux::create_tray_impl(const TraySpec& spec) {
  return on_ui<Status>([&] { return tray_.create(spec); }, fail("shell sudah berhenti"));
}
bool ShellLinux::tray_exists_impl(std::string_view id) {
  return on_ui<bool>([&] { return tray_.exists(id); }, false);
}
Status ShellLinux::set_tray_menu_impl(std::string_view id, const Menu& menu) {
  return on_ui<Status>([&] { return tray_.set_menu(id, menu); }, fail("shell sudah berhenti"));
}
Status ShellLinux::set_tray_tooltip_impl(std::string_view id, std::string_view tooltip) {
  return on_ui<Status>([&] { return tray_.set_tooltip(id, tooltip); }, fail("shell sudah berhenti"));
}
Status ShellLinux::set_tray_icon_impl(std::string_view id, const Icon& icon) {
  return on_ui<Status>([&] { return tray_.set_icon(id, icon); }, fail("shell sudah berhenti"));
}

// --- GlobalShortcuts ---

bool ShellLinux::shortcut_is_valid(std::string_view accelerator) { return parse_accelerator(accelerator).has_value(); }
Status ShellLinux::register_shortcut(std::string_view accelerator) {
  return on_ui<Status>([&] { return shortcuts_.register_shortcut(accelerator); }, fail("shell sudah berhenti"));
}
Status ShellLinux::unregister_all_shortcuts() {
  return on_ui<Status>([&] { return shortcuts_.unregister_all(); }, fail("shell sudah berhenti"));
}

// --- Clipboard ---

Status ShellLinux::write_clipboard_text(std::string_view text) {
  return on_ui<Status>(
      [&]() -> Status {
        GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        if (clipboard == nullptr) return fail("clipboard tidak tersedia");
        gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
        // Hands the text to a clipboard manager, if one runs, so it outlives us.
        gtk_clipboard_store(clipboard);
        return {};
      },
      fail("shell sudah berhenti"));
}

}  // namespace talvoro::platform
