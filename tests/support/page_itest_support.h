// For the real-window tests: running script in a window's page and calling
// commands through its bridge. Include after gtk_itest_support.h.
#pragma once

#include <webkit2/webkit2.h>
#undef Status

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/linux/shell_linux.h"
#include "tests/support/gtk_itest_support.h"

namespace talvoro::testing_support {

// Runs an async function body in the window's page and gives its result when
// it is a string, or nothing when the page could not run it.
inline std::optional<std::string> run_in_page(platform::ShellLinux& shell, std::string_view label,
                                              const std::string& body) {
  WebKitWebView* view = shell.web_view(label);
  if (view == nullptr) return std::nullopt;
  struct Outcome {
    bool done = false;
    std::optional<std::string> text;
  };
  // The page may answer after the wait gives up: the outcome outlives it.
  auto out = std::make_shared<Outcome>();
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<Outcome>> held(static_cast<std::shared_ptr<Outcome>*>(data));
        Outcome& o = **held;
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value != nullptr) {
          if (jsc_value_is_string(value)) {
            gchar* text = jsc_value_to_string(value);
            o.text = text;
            g_free(text);
          }
          g_object_unref(value);
        }
        g_clear_error(&error);
        o.done = true;
      },
      new std::shared_ptr<Outcome>(out));
  pump_until([&] { return out->done; }, std::chrono::seconds(30));
  return out->done ? out->text : std::nullopt;
}

// The page's answer to a command: "ok:<json>" or "err:<json>".
inline std::optional<std::string> invoke_in_page(platform::ShellLinux& shell, std::string_view label,
                                                 const std::string& name, const std::string& args = "{}") {
  return run_in_page(shell, label,
                     "const T = window.__TALVORO__; if (!T) return null;"
                     "try { return 'ok:' + JSON.stringify(await T.invoke('" +
                         name + "', " + args +
                         ")); }"
                         "catch (e) { return 'err:' + JSON.stringify(e); }");
}

}  // namespace talvoro::testing_support
