// The shell on a real X display (Xvfb in CI) with WebKit rendering test pages.
#include "platform/linux/shell_linux.h"

#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator counts what is held; its header does not come
// with GCC.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif
#include <webkit2/webkit2.h>
#undef Status

#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <mutex>
#include <optional>
#include <signal.h>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/support/gtk_itest_support.h"
#include "tests/support/page_itest_support.h"
#include "tests/support/test_support.h"

namespace talvoro::platform {
namespace {

using namespace std::chrono_literals;
using namespace talvoro::testing_support;
using nlohmann::json;

constexpr const char* kCsp = "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self'";

const std::map<std::string, PageAsset, std::less<>>& assets() {
  static const std::map<std::string, PageAsset, std::less<>> files = {
      {"index.html",
       {"text/html",
        R"(<!doctype html><html><head><meta charset="utf-8"><title>talvoro</title>
<link rel="stylesheet" href="app.css"><script src="app.js"></script></head>
<body><header data-talvoro-drag-region><h1 id="h">talvoro</h1><button>x</button></header>
<p id="route"></p><script>window.inlineRan = true;</script></body></html>)"}},
      {"app.css",
       {"text/css", "body{margin:0;font:20px sans-serif;background:#1d6fd8;color:#fff}header{padding:16px;background:#123}"}},
      {"app.js",
       {"application/javascript", R"JS(
const T = window.__TALVORO__;
T.listen('test:event', p => T.invoke('got_event', p));
T.listen('test:spin', () => { for (;;) {} });
// Keeps the shared web process from every other page for a while.
T.listen('test:hold', p => {
  T.invoke('holding', {});
  const end = Date.now() + p.ms;
  while (Date.now() < end) {}
});
T.listen('test:busy', p => {
  const end = Date.now() + p.ms;
  while (Date.now() < end) {}
  T.invoke('busy_done', {});
});
document.addEventListener('visibilitychange', () => T.invoke('visibility', { hidden: document.hidden }));
T.listen('window:hidden', p => T.invoke('told_hidden', { payload: p }));
addEventListener('securitypolicyviolation', e => T.invoke('csp_violation', { directive: e.violatedDirective }));
addEventListener('DOMContentLoaded', async () => {
  document.getElementById('route').textContent = location.hash;
  const r = { hash: location.hash };
  try { r.resolved = await T.invoke('echo', { a: 1, s: '"</script>' }); } catch (e) { r.resolveFailed = String(e); }
  try { await T.invoke('boom'); r.boomResolved = true; } catch (e) { r.rejected = e; }
  try { r.later = await T.invoke('later', {}); } catch (e) { r.laterFailed = e; }
  try { await T.invoke('dropped', {}); } catch (e) { r.dropped = e; }
  r.inlineRan = !!window.inlineRan;
  r.evalBlocked = (() => { try { eval('1'); return false; } catch (e) { return true; } })();
  r.popupOpened = window.open('https://example.com/') !== null;
  await T.invoke('report', r);
});
)JS"}},
      {"order.html",
       {"text/html", R"(<!doctype html><html><head><script src="order.js"></script></head><body>order</body></html>)"}},
      {"order.js",
       {"application/javascript", R"JS(
const T = window.__TALVORO__;
const seen = [];
const settle = () => { if (seen.length === 2) T.invoke('report', { seen }); };
T.listen('test:event', () => { seen.push('event'); settle(); });
addEventListener('DOMContentLoaded', () => {
  T.invoke('snapshot', {}).then(() => { seen.push('answer'); settle(); });
});
)JS"}},
      {"late.html",
       {"text/html", R"(<!doctype html><html><head><script src="late.js"></script></head><body>late</body></html>)"}},
      {"late.js",
       {"application/javascript", R"JS(
const T = window.__TALVORO__;
// Listens only when the test answers, as the interface listens once it has
// rendered; says when its load has ended.
T.invoke('held', {}).then(() => T.listen('test:event', p => T.invoke('got_event', p)));
addEventListener('load', () => setTimeout(() => T.invoke('report', {}), 0));
)JS"}},
      {"away.html",
       {"text/html", R"(<!doctype html><html><head><script src="away.js"></script></head><body>away</body></html>)"}},
      {"away.js",
       {"application/javascript", R"JS(
addEventListener('DOMContentLoaded', async () => {
  await window.__TALVORO__.invoke('report', { ready: true });
  location.href = 'https://example.com/';
  setTimeout(() => { location.href = 'file:///etc/passwd'; }, 100);
  setTimeout(() => window.__TALVORO__.invoke('report', { stillHere: location.href }), 600);
});
)JS"}},
  };
  return files;
}

// The bytes the process holds from malloc now.
std::size_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
#endif
}

struct Recorded {
  std::string label;
  std::string name;
  std::string args;
  std::string origin;
};

class ShellLinuxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_DISPLAY();
    ShellLinuxOptions o;
    o.app_identifier = "id.talvoro.test";
    o.product_name = "talvoro";
    o.data_folder = dir_.path() / "data";
    o.runtime_folder = dir_.path() / "run";
    std::filesystem::create_directories(o.data_folder);
    adjust(o);
    auto made = ShellLinux::create(o, testing_support::real_files());
    ASSERT_TRUE(made.ok()) << made.error().message;
    shell_ = std::move(*made);
    PageSource pages;
    pages.content_security_policy = kCsp;
    pages.find = [](std::string_view path) -> std::optional<PageAsset> {
      auto it = assets().find(path);
      if (it == assets().end()) return std::nullopt;
      return it->second;
    };
    shell_->set_page_source(std::move(pages));
    ShellHandlers h;
    h.command = [this](CommandCall c) { on_command(std::move(c)); };
    h.may_operate = [this](std::string_view label, std::string_view origin, std::string_view op) {
      std::lock_guard lock(m_);
      operations_.push_back(std::string(label) + " " + std::string(origin) + " " + std::string(op));
      return false;
    };
    h.window_event = [this](const WindowEvent& e) {
      std::lock_guard lock(m_);
      events_.push_back(e);
    };
    shell_->set_handlers(std::move(h));
  }

  // Options a group of tests sets its own way.
  virtual void adjust(ShellLinuxOptions&) {}

  void TearDown() override {
    for (auto& t : threads_) t.join();
    shell_.reset();
  }

  void on_command(CommandCall c) {
    EXPECT_TRUE(shell_->on_ui_thread());
    {
      std::lock_guard lock(m_);
      calls_.push_back({c.label, c.name, c.args_json, c.origin});
    }
    if (c.name == "echo") {
      c.responder.resolve(c.args_json);
    } else if (c.name == "boom") {
      c.responder.reject(R"({"code":"offline","message":"Tidak ada koneksi \"internet\"."})");
    } else if (c.name == "later") {
      // Answered from another thread, after the handler returned.
      threads_.emplace_back([r = c.responder] {
        std::this_thread::sleep_for(30ms);
        r.resolve(R"({"dari":"utas lain"})");
      });
    } else if (c.name == "snapshot") {
      // A change made after the snapshot was read, told from another thread
      // as the recorder and the runtime do.
      c.responder.resolve("1");
      std::thread t([this] { EXPECT_TRUE(shell_->emit_to_pages("", "test:event", "2").ok()); });
      t.join();
    } else if (c.name == "dropped") {
      // The responder goes without an answer.
    } else if (c.name == "held") {
      // Answered when the test says.
      std::lock_guard lock(m_);
      held_.push_back(std::move(c.responder));
    } else {
      c.responder.resolve("null");
    }
  }

  std::vector<Recorded> calls_named(std::string_view name) {
    std::lock_guard lock(m_);
    std::vector<Recorded> out;
    for (const auto& c : calls_) {
      if (c.name == name) out.push_back(c);
    }
    return out;
  }

  bool wait_calls(std::string_view name, std::size_t n, std::chrono::milliseconds bound = 30s) {
    return pump_until([&] { return calls_named(name).size() >= n; }, bound);
  }

  WindowOptions window(std::string label, std::string page = "index.html#/beranda") {
    WindowOptions o;
    o.label = std::move(label);
    o.page = std::move(page);
    o.title = "talvoro";
    o.width = 640;
    o.height = 400;
    return o;
  }

  void screenshot(const std::string& name) {
    const char* artifacts = std::getenv("TEST_ARTIFACTS");
    const std::filesystem::path dir = artifacts && *artifacts ? artifacts : dir_.path().c_str();
    std::filesystem::create_directories(dir);
    const std::string cmd = "import -window root '" + (dir / name).string() + "' 2>/dev/null";
    // The shot is an artifact for people; a failure to take it fails nothing.
    std::thread t([cmd] { (void)std::system(cmd.c_str()); });
    pump_until([] { return false; }, 10ms);
    while (t.joinable()) {
      pump_for(50ms);
      t.join();
    }
  }

  TempDir dir_;
  std::unique_ptr<ShellLinux> shell_;
  std::mutex m_;
  std::vector<Recorded> calls_;
  std::vector<WindowEvent> events_;
  std::vector<std::thread> threads_;
  std::vector<std::string> operations_;
  std::vector<Responder> held_;
};

TEST_F(ShellLinuxTest, APageCallsCommandsAndGetsTheirAnswersUnderItsPolicy) {
  const auto start = std::chrono::steady_clock::now();
  ASSERT_OK(shell_->create_window(window("main")));
  ASSERT_TRUE(wait_calls("echo", 1)) << "the page never ran";
  std::printf("first page script after %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - start)
                                         .count()));
  ASSERT_TRUE(wait_calls("report", 1)) << "the page never reported";
  const auto report = json::parse(calls_named("report")[0].args);

  EXPECT_EQ(report["hash"], "#/beranda");
  EXPECT_EQ(report["resolved"], json::parse(R"({"a":1,"s":"\"</script>"})"));
  EXPECT_EQ(report["rejected"], json::parse(R"({"code":"offline","message":"Tidak ada koneksi \"internet\"."})"));
  EXPECT_FALSE(report.contains("boomResolved"));
  EXPECT_EQ(report["later"], json::parse(R"({"dari":"utas lain"})"));
  EXPECT_EQ(report["dropped"], "perintah tidak dijawab");
  // The policy header is enforced: no inline script, no eval.
  EXPECT_EQ(report["inlineRan"], false);
  EXPECT_EQ(report["evalBlocked"], true);
  EXPECT_EQ(report["popupOpened"], false);
  EXPECT_FALSE(calls_named("csp_violation").empty());
  {
    std::lock_guard lock(m_);
    for (const auto& c : calls_) EXPECT_EQ(c.label, "main") << c.name;
  }
  pump_for(300ms);
  screenshot("shell-window.png");

  // What the pages store is the user's alone.
  for (const char* folder : {"webview", "webview-cache"}) {
    std::error_code ec;
    const auto perms = std::filesystem::status(dir_.path() / "data" / folder, ec).permissions();
    ASSERT_FALSE(ec) << folder;
    EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_all) << folder;
  }
}

TEST_F(ShellLinuxTest, ACallCarriesTheOriginOfThePageShown) {
  ASSERT_OK(shell_->create_window(window("main")));
  ASSERT_TRUE(wait_calls("echo", 1)) << "the page never ran";
  EXPECT_EQ(calls_named("echo")[0].origin, "app://localhost");

  // Another origin cannot even be shown: its load is refused, so it can
  // make no call at all (its calls would carry its own origin, which the
  // gate refuses).
  webkit_web_view_load_html(shell_->web_view("main"),
                            "<script>window.__TALVORO__.invoke('foreign', {}).catch(() => {});</script>",
                            "https://other.example/");
  pump_for(500ms);
  EXPECT_TRUE(calls_named("foreign").empty());
}

TEST_F(ShellLinuxTest, TitleBarOperationsAskTheGateWithTheWindowAndOrigin) {
  auto o = window("pil");
  o.resizable = true;
  o.maximizable = true;
  ASSERT_OK(shell_->create_window(o));
  ASSERT_TRUE(wait_calls("echo", 1)) << "the page never ran";
  webkit_web_view_evaluate_javascript(shell_->web_view("pil"),
                                      "window.webkit.messageHandlers.talvoroWindow.postMessage('drag');"
                                      "window.webkit.messageHandlers.talvoroWindow.postMessage('toggle_maximize');",
                                      -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_TRUE(pump_until(
      [&] {
        std::lock_guard lock(m_);
        return operations_.size() >= 2;
      },
      5s));
  std::lock_guard lock(m_);
  EXPECT_EQ(operations_, (std::vector<std::string>{"pil app://localhost window|start_dragging",
                                                   "pil app://localhost window|toggle_maximize"}));
}

TEST_F(ShellLinuxTest, TheLabelIsTheViewsNeverThePages) {
  ASSERT_OK(shell_->create_window(window("main")));
  ASSERT_OK(shell_->create_window(window("live", "index.html#/panel")));
  ASSERT_TRUE(wait_calls("report", 2));
  std::map<std::string, std::string> by_label;
  for (const auto& c : calls_named("report")) by_label[c.label] = json::parse(c.args)["hash"];
  EXPECT_EQ(by_label["main"], "#/beranda");
  EXPECT_EQ(by_label["live"], "#/panel");
}

TEST_F(ShellLinuxTest, EventsReachThePageListenersAsData) {
  ASSERT_OK(shell_->create_window(window("main")));
  ASSERT_OK(shell_->create_window(window("pil", "index.html#/pil")));
  ASSERT_TRUE(wait_calls("report", 2));
  const std::string payload =
      R"({"route":"/beranda\"); window.__x = 1; (\"","html":"</script><script>alert(1)</script>","sep":"a\u2028b","n":[1,2.5,null,true]})";
  // From another thread, as the runtime does; to one label only.
  std::thread t([&] {
    EXPECT_TRUE(shell_->emit_to_pages("pil", "test:event", R"({"only":"pil"})").ok());
    EXPECT_TRUE(shell_->emit_to_pages("main", "test:event", payload).ok());
    EXPECT_TRUE(shell_->emit_to_pages("main", "other:event", "1").ok());
  });
  t.join();
  ASSERT_TRUE(wait_calls("got_event", 2));
  pump_for(200ms);
  const auto got = calls_named("got_event");
  ASSERT_EQ(got.size(), 2u);
  std::map<std::string, json> by_label;
  for (const auto& g : got) by_label[g.label] = json::parse(g.args);
  EXPECT_EQ(by_label["main"], json::parse(payload));
  EXPECT_EQ(by_label["pil"], json::parse(R"({"only":"pil"})"));

  EXPECT_FALSE(shell_->emit_to_pages("main", "test:event", "{not json").ok());
}

// A long day sends a page thousands of events (levels, live words, states):
// each must leave nothing behind in the program once it has gone to the page.
TEST_F(ShellLinuxTest, EventsSentToAPageLeaveNothingBehind) {
  ASSERT_OK(shell_->create_window(window("main")));
  ASSERT_TRUE(wait_calls("report", 1));
  const std::string payload = json{{"teks", std::string(64 * 1024, 'a')}}.dump();
  // The page answers each "test:event": the last answer shows every event
  // before it went.
  const auto send = [&](int n) {
    for (int i = 0; i < n; ++i) ASSERT_OK(shell_->emit_to_pages("main", "other:event", payload));
    const std::size_t answers = calls_named("got_event").size();
    ASSERT_OK(shell_->emit_to_pages("main", "test:event", "1"));
    ASSERT_TRUE(wait_calls("got_event", answers + 1));
    pump_for(200ms);
  };
  send(20);
  const std::size_t before = heap_in_use();
  send(300);
  const std::size_t after = heap_in_use();
  // Kept payloads would hold about 20 MB.
  EXPECT_LT(after, before + 4 * 1024 * 1024) << "held " << (after - before) / 1024 << " KiB after 300 events";
}

// The interface takes a command's answer and the events that follow it in the
// order they reach the page: an answer given at once must never arrive after an
// event about a later change, or the page would end on the older state.
TEST_F(ShellLinuxTest, AnAnswerGivenAtOnceReachesThePageBeforeALaterEvent) {
  ASSERT_OK(shell_->create_window(window("main", "order.html")));
  ASSERT_TRUE(wait_calls("report", 1)) << "the page never reported";
  EXPECT_EQ(json::parse(calls_named("report")[0].args)["seen"], json::parse(R"(["answer","event"])"));
}

// An order such as a navigation, sent to a window opened a moment ago, must
// not be lost while its page loads or before the page listens: the page's
// first listener gets the last one kept, and nothing else is kept.
TEST_F(ShellLinuxTest, AKeptEventWaitsForThePagesFirstListener) {
  // "main" is told while its page has not even started loading...
  ASSERT_OK(shell_->create_window(window("main", "late.html")));
  ASSERT_OK(shell_->emit_to_pages("main", "test:event", R"({"n":0})", PageDelivery::kept_until_heard));
  ASSERT_OK(shell_->emit_to_pages("main", "test:event", R"({"n":1})", PageDelivery::kept_until_heard));
  ASSERT_OK(shell_->emit_to_pages("main", "test:event", R"({"plain":1})"));
  // ...and "live" once its page has loaded, but before it listens.
  ASSERT_OK(shell_->create_window(window("live", "late.html")));
  ASSERT_TRUE(pump_until([&] {
    for (const auto& c : calls_named("report")) {
      if (c.label == "live") return true;
    }
    return false;
  }, 30s));
  pump_for(200ms);
  ASSERT_OK(shell_->emit_to_pages("live", "test:event", R"({"n":2})", PageDelivery::kept_until_heard));
  pump_for(200ms);
  ASSERT_TRUE(wait_calls("held", 2));
  EXPECT_TRUE(calls_named("got_event").empty()) << "nobody listens yet";
  {
    std::lock_guard lock(m_);
    for (auto& r : held_) r.resolve("null");
    held_.clear();
  }
  ASSERT_TRUE(wait_calls("got_event", 2));
  // Once heard, an event is not kept again: a listener gets the next at once.
  ASSERT_OK(shell_->emit_to_pages("main", "test:event", R"({"n":3})", PageDelivery::kept_until_heard));
  ASSERT_TRUE(wait_calls("got_event", 3));
  pump_for(300ms);
  std::vector<std::pair<std::string, json>> got;
  for (const auto& c : calls_named("got_event")) got.emplace_back(c.label, json::parse(c.args));
  std::stable_sort(got.begin(), got.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  const std::vector<std::pair<std::string, json>> expected = {
      {"live", json{{"n", 2}}}, {"main", json{{"n", 1}}}, {"main", json{{"n", 3}}}};
  EXPECT_EQ(got, expected);
}

TEST_F(ShellLinuxTest, AMeterEventSkipsHiddenWindowsUntilTheyAreShown) {
  ASSERT_OK(shell_->create_window(window("main")));
  auto hidden = window("pil", "index.html#/pil");
  hidden.visible = false;
  ASSERT_OK(shell_->create_window(hidden));
  ASSERT_TRUE(wait_calls("report", 2));
  ASSERT_OK(shell_->emit_to_pages("", "test:event", R"({"n":1})", PageDelivery::shown_only));
  ASSERT_TRUE(wait_calls("got_event", 1));
  pump_for(300ms);
  ASSERT_EQ(calls_named("got_event").size(), 1u);
  EXPECT_EQ(calls_named("got_event")[0].label, "main");

  ASSERT_OK(shell_->show("pil"));
  ASSERT_OK(shell_->emit_to_pages("", "test:event", R"({"n":2})", PageDelivery::shown_only));
  ASSERT_TRUE(wait_calls("got_event", 3));
  std::set<std::string> second;
  for (const auto& c : calls_named("got_event")) {
    if (json::parse(c.args)["n"] == 2) second.insert(c.label);
  }
  EXPECT_EQ(second, (std::set<std::string>{"main", "pil"}));

  // With every window hidden nothing is delivered, and the first window shown
  // again gets the next one.
  ASSERT_OK(shell_->hide("main"));
  ASSERT_OK(shell_->hide("pil"));
  ASSERT_OK(shell_->emit_to_pages("", "test:event", R"({"n":3})", PageDelivery::shown_only));
  ASSERT_OK(shell_->show("main"));
  ASSERT_OK(shell_->emit_to_pages("", "test:event", R"({"n":4})", PageDelivery::shown_only));
  ASSERT_TRUE(wait_calls("got_event", 4));
  pump_for(300ms);
  std::vector<std::pair<std::string, int>> later;
  for (const auto& c : calls_named("got_event")) {
    if (const int n = json::parse(c.args)["n"]; n > 2) later.emplace_back(c.label, n);
  }
  EXPECT_EQ(later, (std::vector<std::pair<std::string, int>>{{"main", 4}}));
}

TEST_F(ShellLinuxTest, NavigationAwayFromTheApplicationIsRefused) {
  ASSERT_OK(shell_->create_window(window("main", "away.html")));
  ASSERT_TRUE(wait_calls("report", 2));
  const auto last = json::parse(calls_named("report")[1].args);
  EXPECT_EQ(last["stillHere"], "app://localhost/away.html");
  EXPECT_STREQ(webkit_web_view_get_uri(shell_->web_view("main")), "app://localhost/away.html");
}

TEST_F(ShellLinuxTest, ClosingOnlyReportsTheRequestAndHidingKeepsThePage) {
  ASSERT_OK(shell_->create_window(window("main")));
  ASSERT_TRUE(wait_calls("report", 1));
  EXPECT_TRUE(shell_->is_visible("main").value_or(false));
  gtk_window_close(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(shell_->web_view("main")))));
  ASSERT_TRUE(pump_until(
      [&] {
        std::lock_guard lock(m_);
        return std::any_of(events_.begin(), events_.end(),
                           [](const WindowEvent& e) { return e.kind == WindowEventKind::close_requested; });
      },
      5s));
  EXPECT_TRUE(shell_->window_exists("main"));
  EXPECT_TRUE(shell_->is_visible("main").value_or(false));

  ASSERT_OK(shell_->hide("main"));
  EXPECT_FALSE(shell_->is_visible("main").value_or(true));
  ASSERT_OK(shell_->show("main"));
  pump_for(200ms);
  EXPECT_EQ(calls_named("report").size(), 1u);  // the page was not loaded again

  EXPECT_FALSE(shell_->create_window(window("main")).ok());
  ASSERT_OK(shell_->destroy_window("main"));
  EXPECT_FALSE(shell_->window_exists("main"));
  EXPECT_FALSE(shell_->show("main").ok());
}

// The pill's countdowns run only while its page is visible: a hidden window
// must report its page hidden, and shown again, visible.
TEST_F(ShellLinuxTest, AHiddenWindowsPageIsHiddenAndShownAgainVisible) {
  ASSERT_OK(shell_->create_window(window("pil", "index.html#/pil")));
  ASSERT_TRUE(wait_calls("report", 1));
  auto last_hidden = [&]() -> std::optional<bool> {
    auto v = calls_named("visibility");
    if (v.empty()) return std::nullopt;
    return json::parse(v.back().args).value("hidden", false);
  };
  ASSERT_OK(shell_->hide("pil"));
  EXPECT_TRUE(pump_until([&] { return last_hidden() == true; }, 10s));
  ASSERT_OK(shell_->show("pil"));
  EXPECT_TRUE(pump_until([&] { return last_hidden() == false; }, 10s));
}

// A page cannot tell a hide from a minimise by its visibility: a hide tells
// it first, once for each time its window goes from shown to hidden.
TEST_F(ShellLinuxTest, HidingAShownWindowTellsItsPageOnce) {
  ASSERT_OK(shell_->create_window(window("main")));
  auto quiet = window("live", "index.html#/panel");
  quiet.visible = false;
  ASSERT_OK(shell_->create_window(quiet));
  ASSERT_TRUE(wait_calls("report", 2));
  ASSERT_OK(shell_->hide("main"));
  ASSERT_TRUE(wait_calls("told_hidden", 1));
  EXPECT_EQ(calls_named("told_hidden")[0].label, "main");
  EXPECT_EQ(json::parse(calls_named("told_hidden")[0].args), (json{{"payload", nullptr}}));
  // Hidden already, or never shown: nothing to tell.
  ASSERT_OK(shell_->hide("main"));
  ASSERT_OK(shell_->hide("live"));
  pump_for(300ms);
  EXPECT_EQ(calls_named("told_hidden").size(), 1u);
  ASSERT_OK(shell_->show("main"));
  ASSERT_OK(shell_->hide("main"));
  ASSERT_TRUE(wait_calls("told_hidden", 2));
  // Shown without a hide, the page hears nothing more.
  ASSERT_OK(shell_->show("main"));
  pump_for(300ms);
  EXPECT_EQ(calls_named("told_hidden").size(), 2u);
}

TEST_F(ShellLinuxTest, FocusChangesAreReported) {
  ASSERT_OK(shell_->create_window(window("main")));
  ASSERT_OK(shell_->create_window(window("live", "index.html#/panel")));
  ASSERT_TRUE(wait_calls("report", 2));
  auto seen = [&](const char* label, WindowEventKind kind) {
    std::lock_guard lock(m_);
    return std::any_of(events_.begin(), events_.end(),
                       [&](const WindowEvent& e) { return e.label == label && e.kind == kind; });
  };
  ASSERT_OK(shell_->set_focus("main"));
  EXPECT_TRUE(pump_until([&] { return seen("main", WindowEventKind::focus_gained); }, 5s));
  ASSERT_OK(shell_->set_focus("live"));
  EXPECT_TRUE(pump_until([&] { return seen("live", WindowEventKind::focus_gained); }, 5s));
  EXPECT_TRUE(pump_until([&] { return seen("main", WindowEventKind::focus_lost); }, 5s));
}

TEST_F(ShellLinuxTest, WindowOptionsReachTheWindow) {
  auto pill = window("pil", "index.html#/pil");
  pill.width = 420;
  pill.height = 120;
  pill.resizable = false;
  pill.decorations = false;
  pill.skip_taskbar = true;
  pill.always_on_top = true;
  pill.focused = false;
  pill.transparent = true;
  ASSERT_OK(shell_->create_window(pill));
  ASSERT_TRUE(wait_calls("report", 1));
  GtkWindow* w = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(shell_->web_view("pil"))));
  EXPECT_FALSE(gtk_window_get_decorated(w));
  EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(w));
  EXPECT_FALSE(gtk_window_get_focus_on_map(w));
  EXPECT_FALSE(shell_->is_resizable("pil").value_or(true));
  int width = 0, height = 0;
  gtk_window_get_size(w, &width, &height);
  EXPECT_EQ(width, 420);
  EXPECT_EQ(height, 120);

  ASSERT_OK(shell_->set_size("pil", 400, 100));
  pump_until(
      [&] {
        gtk_window_get_size(w, &width, &height);
        return width == 400 && height == 100;
      },
      10s);
  EXPECT_EQ(width, 400);
  EXPECT_EQ(height, 100);

  const auto monitor = shell_->primary_monitor();
  ASSERT_TRUE(monitor.has_value());
  EXPECT_GT(monitor->width, 0u);
  EXPECT_EQ(shell_->monitor_at(monitor->x + 10.0, monitor->y + 10.0), monitor);
  EXPECT_FALSE(shell_->monitor_at(-100000, -100000).has_value());
  ASSERT_OK(shell_->set_position("pil", 1488, 948));
  int x = 0, y = 0;
  pump_until(
      [&] {
        gtk_window_get_position(w, &x, &y);
        return x == 1488 && y == 948;
      },
      10s);
  EXPECT_EQ(x, 1488);
  EXPECT_EQ(y, 948);
  EXPECT_FALSE(shell_->apply_backdrop("pil", true).ok());
}

TEST_F(ShellLinuxTest, EveryWindowReportsAThemeChange) {
  ASSERT_OK(shell_->create_window(window("main")));
  ASSERT_OK(shell_->create_window(window("tray", "index.html#/tray")));
  GtkSettings* settings = gtk_settings_get_default();
  g_object_set(settings, "gtk-theme-name", "Adwaita-dark", nullptr);
  ASSERT_TRUE(pump_until(
      [&] {
        std::lock_guard lock(m_);
        return std::count_if(events_.begin(), events_.end(),
                             [](const WindowEvent& e) { return e.kind == WindowEventKind::theme_changed; }) >= 2;
      },
      5s));
  {
    std::lock_guard lock(m_);
    std::vector<std::string> labels;
    for (const auto& e : events_) {
      if (e.kind != WindowEventKind::theme_changed) continue;
      EXPECT_EQ(e.theme, Tema::gelap);
      labels.push_back(e.label);
    }
    std::sort(labels.begin(), labels.end());
    EXPECT_EQ(labels, (std::vector<std::string>{"main", "tray"}));
  }
  EXPECT_EQ(shell_->theme("main").value_or(Tema::terang), Tema::gelap);
  g_object_set(settings, "gtk-theme-name", "Adwaita", nullptr);
  pump_for(50ms);
  EXPECT_EQ(shell_->theme("tray").value_or(Tema::gelap), Tema::terang);
}

// The theme's name says whether it is dark, high-contrast themes included.
TEST_F(ShellLinuxTest, TheThemeNameSaysLightOrDark) {
  ASSERT_OK(shell_->create_window(window("main")));
  GtkSettings* settings = gtk_settings_get_default();
  const std::pair<const char*, Tema> cases[] = {
      {"Adwaita-dark", Tema::gelap},  {"HighContrast", Tema::terang}, {"HighContrastInverse", Tema::gelap},
      {"Adwaita", Tema::terang},
  };
  for (const auto& [name, want] : cases) {
    g_object_set(settings, "gtk-theme-name", name, nullptr);
    EXPECT_TRUE(pump_until([&] { return shell_->theme("main").value_or(Tema::terang) == want; }, 5s)) << name;
  }
}

// The pages paint by their own system preference until the theme's answer
// comes, and WebKit does not take GNOME's dark high-contrast theme as dark:
// the shell holds GTK's prefer-dark setting for it, and gives the user's own
// value back after.
TEST_F(ShellLinuxTest, UnderTheDarkHighContrastThemeThePagesOwnPreferenceIsDark) {
  GtkSettings* settings = gtk_settings_get_default();
  g_object_set(settings, "gtk-theme-name", "Adwaita", "gtk-application-prefer-dark-theme", FALSE, nullptr);
  ASSERT_OK(shell_->create_window(window("main")));
  ASSERT_TRUE(wait_calls("report", 1));
  const auto page_dark = [&] {
    return run_in_page(*shell_, "main", "return String(matchMedia('(prefers-color-scheme: dark)').matches)").value_or("?");
  };
  const auto prefer_dark = [&] {
    gboolean dark = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
    return dark != FALSE;
  };
  const std::pair<const char*, const char*> cases[] = {
      {"HighContrastInverse", "true"}, {"HighContrast", "false"}, {"Adwaita-dark", "true"},
      {"HighContrastInverse", "true"}, {"Adwaita", "false"},
  };
  for (const auto& [name, dark] : cases) {
    g_object_set(settings, "gtk-theme-name", name, nullptr);
    EXPECT_TRUE(pump_until([&] { return page_dark() == dark; }, 5s)) << name << ": the page's preference is " << page_dark();
    EXPECT_EQ(shell_->theme("main").value_or(Tema::terang) == Tema::gelap, std::string_view(dark) == "true") << name;
  }
  EXPECT_FALSE(prefer_dark()) << "the user's own setting did not come back";
}

// A dark window draws the dark page colour before its page paints, so it never
// flashes light; a transparent window stays clear.
TEST_F(ShellLinuxTest, TheViewBackgroundFollowsTheThemeBeforeThePagePaints) {
  auto background = [&](const char* label) {
    GdkRGBA c{};
    webkit_web_view_get_background_color(shell_->web_view(label), &c);
    return std::array<int, 4>{int(std::lround(c.red * 255)), int(std::lround(c.green * 255)), int(std::lround(c.blue * 255)),
                              int(std::lround(c.alpha * 255))};
  };
  constexpr std::array<int, 4> kLight{0xEE, 0xF0, 0xF5, 255};
  constexpr std::array<int, 4> kDark{0x0F, 0x17, 0x33, 255};
  ASSERT_OK(shell_->create_window(window("main")));
  WindowOptions pil = window("pil", "index.html#/pil");
  pil.transparent = true;
  ASSERT_OK(shell_->create_window(pil));
  EXPECT_EQ(background("main"), kLight);
  GtkSettings* settings = gtk_settings_get_default();
  g_object_set(settings, "gtk-theme-name", "Adwaita-dark", nullptr);
  ASSERT_TRUE(pump_until([&] { return background("main") == kDark; }, 5s));
  EXPECT_EQ(background("pil")[3], 0);
  ASSERT_OK(shell_->create_window(window("onboarding", "index.html#/onboarding")));
  EXPECT_EQ(background("onboarding"), kDark);
  g_object_set(settings, "gtk-theme-name", "Adwaita", nullptr);
  ASSERT_TRUE(pump_until([&] { return background("onboarding") == kLight; }, 5s));
}

// Until its page loads, a window shows the colour its page will paint over
// it, in every look the desktop can have and through a change of look while
// it waits: the page background, or the sheet that fills the tray popup, and
// in high contrast the engine's canvas. The web process the windows share is
// kept busy, so the new windows' pages cannot load while they are looked at.
TEST_F(ShellLinuxTest, AWindowShowsItsPagesColourBeforeThePageLoads) {
  using Rgb = std::array<int, 3>;
  struct Look {
    const char* gtk_theme_name;
    const char* gtk_theme_env;  // GTK_THEME, or none
    Tema theme;  // what the pages are told
    Rgb background;
    Rgb sheet;
  };
  const Look looks[] = {
      {"HighContrastInverse", nullptr, Tema::gelap, {0x1E, 0x1E, 0x1E}, {0x1E, 0x1E, 0x1E}},
      {"Adwaita", nullptr, Tema::terang, {0xEE, 0xF0, 0xF5}, {0xFF, 0xFF, 0xFF}},
      {"HighContrast", nullptr, Tema::terang, {0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF}},
      {"Adwaita-dark", nullptr, Tema::gelap, {0x0F, 0x17, 0x33}, {0x18, 0x22, 0x4A}},
      // GTK_THEME stands before the setting, as GTK itself takes it.
      {"Adwaita", "HighContrast:dark", Tema::gelap, {0x1E, 0x1E, 0x1E}, {0x1E, 0x1E, 0x1E}},
      {"HighContrastInverse", "Adwaita:dark", Tema::gelap, {0x0F, 0x17, 0x33}, {0x18, 0x22, 0x4A}},
      {"Adwaita-dark", "HighContrast", Tema::terang, {0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF}},
  };
  GtkSettings* settings = gtk_settings_get_default();
  const auto set_look = [&](const Look& l) {
    if (l.gtk_theme_env != nullptr) {
      ::setenv("GTK_THEME", l.gtk_theme_env, 1);
    } else {
      ::unsetenv("GTK_THEME");
    }
    g_object_set(settings, "gtk-theme-name", l.gtk_theme_name, nullptr);
  };
  // What the display shows in the middle of a window.
  const auto shown = [&](const char* label) -> std::optional<Rgb> {
    GdkWindow* g = gtk_widget_get_window(gtk_widget_get_toplevel(GTK_WIDGET(shell_->web_view(label))));
    if (g == nullptr || !gdk_window_is_viewable(g)) return std::nullopt;
    GdkPixbuf* p = gdk_pixbuf_get_from_window(g, 160, 100, 1, 1);
    if (p == nullptr) return std::nullopt;
    const guchar* px = gdk_pixbuf_get_pixels(p);
    const Rgb c{px[0], px[1], px[2]};
    g_object_unref(p);
    return c;
  };
  const auto text = [](std::optional<Rgb> c) {
    if (!c) return std::string("nothing");
    char out[8];
    std::snprintf(out, sizeof out, "#%02X%02X%02X", (*c)[0], (*c)[1], (*c)[2]);
    return std::string(out);
  };

  set_look(looks[0]);
  ASSERT_OK(shell_->create_window(window("main")));
  ASSERT_TRUE(wait_calls("report", 1));
  ASSERT_OK(shell_->emit_to_pages("main", "test:hold", R"({"ms":8000})"));
  ASSERT_TRUE(wait_calls("holding", 1));
  WindowOptions live = window("live", "index.html#/panel");
  live.width = 320, live.height = 200;
  WindowOptions tray = window("tray", "index.html#/tray");
  tray.width = 320, tray.height = 200;
  tray.surface = PageSurface::sheet;
  ASSERT_OK(shell_->create_window(live));
  ASSERT_OK(shell_->create_window(tray));
  ASSERT_OK(shell_->set_position("live", 0, 440));
  ASSERT_OK(shell_->set_position("tray", 360, 440));
  for (const auto& l : looks) {
    SCOPED_TRACE(std::string(l.gtk_theme_name) + (l.gtk_theme_env ? std::string(" GTK_THEME=") + l.gtk_theme_env : ""));
    if (&l != &looks[0]) set_look(l);
    EXPECT_TRUE(pump_until([&] { return shown("live") == l.background && shown("tray") == l.sheet; }, 2s))
        << "the live panel shows " << text(shown("live")) << ", the tray popup " << text(shown("tray"));
    EXPECT_EQ(shell_->theme("live").value_or(l.theme == Tema::gelap ? Tema::terang : Tema::gelap), l.theme);
  }
  EXPECT_TRUE(calls_named("report").size() == 1u) << "a page loaded while the web process was held";
  screenshot("shell-before-the-page.png");
  ::unsetenv("GTK_THEME");
  g_object_set(settings, "gtk-theme-name", "Adwaita", nullptr);
  // Their pages load once the web process is free again.
  EXPECT_TRUE(wait_calls("report", 3, 30s));
}

TEST_F(ShellLinuxTest, CallsFromOtherThreadsRunOnTheUiThreadAndExitEndsTheLoop) {
  std::atomic<bool> posted_on_ui{false};
  std::thread worker([&] {
    // Waits for the loop: create and ask from off the UI thread.
    EXPECT_TRUE(shell_->create_window(window("live", "index.html#/panel")).ok());
    EXPECT_EQ(shell_->is_visible("live").value_or(false), true);
    EXPECT_TRUE(shell_->window_exists("live"));
    EXPECT_TRUE(shell_->post([&] { posted_on_ui = shell_->on_ui_thread(); }).ok());
    EXPECT_FALSE(shell_->on_ui_thread());
    shell_->exit(7);
  });
  const int code = shell_->run();
  worker.join();
  EXPECT_EQ(code, 7);
  EXPECT_TRUE(posted_on_ui);
  // After the end nothing is delivered, and nothing waits for the loop.
  std::thread late([&] {
    EXPECT_FALSE(shell_->post([] {}).ok());
    EXPECT_FALSE(shell_->emit_to_pages("", "x", "1").ok());
    EXPECT_FALSE(shell_->is_visible("live").ok());
  });
  late.join();
}

TEST_F(ShellLinuxTest, TheClipboardHoldsTheText) {
  ASSERT_OK(shell_->write_clipboard_text("Notulen rapat — ringkasan ✓"));
  gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "Notulen rapat — ringkasan ✓");
  g_free(text);
}

TEST_F(ShellLinuxTest, TheMainWindowComesBackWhereItWas) {
  WindowStatePolicy policy;
  policy.denylist = {"tray", "onboarding", "pil", "live"};
  ASSERT_OK(shell_->init_component(Component::window_state, policy));
  auto main = window("main");
  main.centered = true;
  ASSERT_OK(shell_->create_window(main));
  ASSERT_OK(shell_->create_window(window("live", "index.html#/panel")));
  ASSERT_TRUE(wait_calls("report", 2));
  ASSERT_OK(shell_->set_size("main", 700, 500));
  ASSERT_OK(shell_->set_position("main", 100, 120));
  ASSERT_OK(shell_->set_position("live", 300, 300));
  GtkWindow* before = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(shell_->web_view("main"))));
  ASSERT_TRUE(pump_until(
      [&] {
        int wi = 0, he = 0, px = 0, py = 0;
        gtk_window_get_size(before, &wi, &he);
        gtk_window_get_position(before, &px, &py);
        return wi == 700 && he == 500 && px == 100 && py == 120;
      },
      10s));
  ASSERT_OK(shell_->hide("main"));
  ASSERT_OK(shell_->hide("live"));
  const auto saved = read_text(dir_.path() / "data" / ".window-state.json");
  ASSERT_TRUE(saved);
  const auto doc = json::parse(*saved);
  EXPECT_FALSE(doc.contains("live"));
  ASSERT_TRUE(doc.contains("main"));
  EXPECT_EQ(doc["main"]["width"], 700);
  EXPECT_EQ(doc["main"]["x"], 100);

  // A new run of the program.
  ASSERT_OK(shell_->destroy_window("main"));
  ASSERT_OK(shell_->init_component(Component::window_state, policy));
  ASSERT_OK(shell_->create_window(main));
  ASSERT_OK(shell_->show("main"));
  GtkWindow* w = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(shell_->web_view("main"))));
  int width = 0, height = 0, x = 0, y = 0;
  pump_until(
      [&] {
        gtk_window_get_size(w, &width, &height);
        gtk_window_get_position(w, &x, &y);
        return width == 700 && x == 100;
      },
      10s);
  EXPECT_EQ(width, 700);
  EXPECT_EQ(height, 500);
  EXPECT_EQ(x, 100);
  EXPECT_EQ(y, 120);
}

TEST_F(ShellLinuxTest, AWindowStateFileNestedWithoutBoundIsSetAside) {
  // A damaged file whose record for the main window holds brackets nested
  // far deeper than any the shell writes.
  constexpr std::size_t kDepth = 200000;
  write_text(dir_.path() / "data" / ".window-state.json",
             R"({"main":{"width":)" + std::string(kDepth, '[') + std::string(kDepth, ']') + R"(,"height":300}})");
  WindowStatePolicy policy;
  ASSERT_OK(shell_->init_component(Component::window_state, policy));
  ASSERT_OK(shell_->create_window(window("main")));
  ASSERT_OK(shell_->show("main"));
  ASSERT_TRUE(wait_calls("report", 1));

  // What the shell saves next is its own record again.
  ASSERT_OK(shell_->hide("main"));
  const auto saved = read_text(dir_.path() / "data" / ".window-state.json");
  ASSERT_TRUE(saved);
  const auto doc = json::parse(*saved);
  ASSERT_TRUE(doc.contains("main"));
  EXPECT_TRUE(doc["main"]["width"].is_number_integer());
}

// RSS of a process in kB.
long rss_kb(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// Descendants of `root` with their command names.
std::vector<std::pair<int, std::string>> descendants(int root) {
  std::map<int, std::pair<int, std::string>> procs;  // pid -> (ppid, comm)
  DIR* d = opendir("/proc");
  while (dirent* e = d ? readdir(d) : nullptr) {
    const int pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto open = text.find('(');
    const auto close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    char state = 0;
    int ppid = 0;
    rest >> state >> ppid;
    procs[pid] = {ppid, text.substr(open + 1, close - open - 1)};
  }
  if (d) closedir(d);
  std::vector<std::pair<int, std::string>> out;
  std::vector<int> frontier = {root};
  while (!frontier.empty()) {
    const int parent = frontier.back();
    frontier.pop_back();
    for (const auto& [pid, info] : procs) {
      if (info.first == parent) {
        out.emplace_back(pid, info.second);
        frontier.push_back(pid);
      }
    }
  }
  return out;
}

TEST_F(ShellLinuxTest, FiveWindowsShareOneWebProcess) {
  const struct {
    const char* label;
    const char* route;
    int x, y, w, h;
  } five[] = {
      {"main", "/beranda", 0, 0, 1200, 800}, {"onboarding", "/onboarding", 1200, 0, 720, 560},
      {"live", "/panel", 1210, 560, 400, 500}, {"pil", "/pil", 0, 820, 420, 120},
      {"tray", "/tray", 440, 820, 360, 250},
  };
  for (const auto& f : five) {
    auto o = window(f.label, std::string("index.html#") + f.route);
    o.width = f.w;
    o.height = f.h;
    o.decorations = false;
    ASSERT_OK(shell_->create_window(o));
    ASSERT_OK(shell_->set_position(f.label, f.x, f.y));
  }
  ASSERT_TRUE(wait_calls("report", 5)) << "not every window loaded its page";
  pump_for(500ms);

  long total = rss_kb(getpid());
  int web_processes = 0;
  std::string names;
  for (const auto& [pid, name] : descendants(getpid())) {
    total += rss_kb(pid);
    names += name + " " + std::to_string(rss_kb(pid) / 1024) + " MB, ";
    if (name.find("WebKitWebProc") != std::string::npos) ++web_processes;
  }
  EXPECT_EQ(web_processes, 1) << names;
  std::printf("memory with five windows: %.0f MB (program %.0f MB; %s)\n", total / 1024.0, rss_kb(getpid()) / 1024.0,
              names.c_str());
  RecordProperty("rss_kb_five_windows", std::to_string(total));
  screenshot("shell-five-windows.png");
}

// The web processes among this process's descendants.
std::vector<int> web_processes() {
  std::vector<int> out;
  for (const auto& [pid, name] : descendants(getpid())) {
    if (name.find("WebKitWebProc") != std::string::npos) out.push_back(pid);
  }
  return out;
}

// Ends the pages' web process as a crash does; false when there was none.
bool kill_web_process() {
  const auto pids = web_processes();
  for (const int pid : pids) ::kill(pid, SIGKILL);
  return !pids.empty();
}

// A renderer that dies takes every window's page with it (they share one
// process). Each window shows its page again where it was, hidden ones too;
// a call the dead page waited for is answered into the void, never into the
// new page.
TEST_F(ShellLinuxTest, WhenTheWebProcessDiesEveryWindowLoadsItsPageAgainInPlace) {
  ASSERT_OK(shell_->create_window(window("main")));
  auto pill = window("pil", "index.html#/pil");
  pill.visible = false;
  ASSERT_OK(shell_->create_window(pill));
  ASSERT_TRUE(wait_calls("report", 2));
  ASSERT_OK(shell_->set_position("main", 100, 120));
  GtkWindow* main = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(shell_->web_view("main"))));
  auto placed = [&] {
    int x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(main, &x, &y);
    gtk_window_get_size(main, &width, &height);
    return std::array<int, 4>{x, y, width, height};
  };
  ASSERT_TRUE(pump_until([&] { return placed() == std::array<int, 4>{100, 120, 640, 400}; }, 10s));
  // The main window has moved on to another route, as the interface's router
  // does, and waits for an answer.
  webkit_web_view_evaluate_javascript(shell_->web_view("main"),
                                      "location.hash = '#/notulen/abc';"
                                      "window.__TALVORO__.invoke('held', {}).then((v) => "
                                      "window.__TALVORO__.invoke('late', { v }));",
                                      -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(wait_calls("held", 1));

  ASSERT_TRUE(kill_web_process()) << "no web process found";
  ASSERT_TRUE(wait_calls("report", 4, 60s)) << "the pages were not loaded again";
  std::map<std::string, std::string> hash;
  for (const auto& c : calls_named("report")) hash[c.label] = json::parse(c.args)["hash"];
  EXPECT_EQ(hash["main"], "#/notulen/abc");
  EXPECT_EQ(hash["pil"], "#/pil");

  // The same windows, where and as they were.
  EXPECT_EQ(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(shell_->web_view("main")))), main);
  EXPECT_TRUE(shell_->is_visible("main").value_or(false));
  EXPECT_FALSE(shell_->is_visible("pil").value_or(true));
  EXPECT_EQ(placed(), (std::array<int, 4>{100, 120, 640, 400}));

  // The old page's answer goes nowhere; the new pages share one process, and
  // each gets an event once.
  std::vector<Responder> held;
  {
    std::lock_guard lock(m_);
    held.swap(held_);
  }
  ASSERT_EQ(held.size(), 1u);
  held[0].resolve("\"lama\"");
  EXPECT_EQ(web_processes().size(), 1u);
  ASSERT_OK(shell_->emit_to_pages("", "test:event", R"({"setelah":"muat ulang"})"));
  ASSERT_TRUE(wait_calls("got_event", 2));
  pump_for(500ms);
  EXPECT_EQ(calls_named("got_event").size(), 2u) << "an event reached a page twice";
  EXPECT_TRUE(calls_named("late").empty()) << "the dead page's answer reached the new page";
}

// A page whose process keeps dying is not loaded again without end: after a
// few tries in a row the window stays as it is until it is shown again.
TEST_F(ShellLinuxTest, APageWhoseProcessKeepsDyingIsLoadedAgainOnlyAFewTimes) {
  ASSERT_OK(shell_->create_window(window("main")));
  std::size_t loads = 0;
  for (int i = 0; i < 6; ++i) {
    if (!wait_calls("report", loads + 1, 10s)) break;
    loads = calls_named("report").size();
    ASSERT_TRUE(kill_web_process());
  }
  pump_for(3s);
  loads = calls_named("report").size();
  EXPECT_GE(loads, 3u) << "the page was not loaded again after a crash";
  EXPECT_LT(loads, 6u) << "the page was loaded again after every crash";

  // Shown again (the user asks for the window), it gets another try.
  ASSERT_OK(shell_->hide("main"));
  ASSERT_OK(shell_->show("main"));
  EXPECT_TRUE(wait_calls("report", loads + 1, 30s));
}

// The shell with a short bound for a web process that stops answering.
class ShellLinuxHangTest : public ShellLinuxTest {
 protected:
  void adjust(ShellLinuxOptions& o) override { o.unresponsive_limit = limit_; }

  // Turns of the view's responsiveness flag, as WebKit reports them.
  static void note_responsive(GObject* view, GParamSpec*, gpointer data) {
    auto* self = static_cast<ShellLinuxHangTest*>(data);
    std::lock_guard lock(self->m_);
    self->responsive_.push_back(webkit_web_view_get_is_web_process_responsive(WEBKIT_WEB_VIEW(view)) != FALSE);
  }
  void watch_responsive(std::string_view label) {
    g_signal_connect(shell_->web_view(label), "notify::is-web-process-responsive", G_CALLBACK(note_responsive), this);
  }
  std::vector<bool> responsive() {
    std::lock_guard lock(m_);
    return responsive_;
  }

  // A key press on the window, as a user does who finds it frozen: WebKit
  // waits for the page's answer to it.
  void press_key(std::string_view label) {
    GtkWidget* view = GTK_WIDGET(shell_->web_view(label));
    GdkEvent* e = gdk_event_new(GDK_KEY_PRESS);
    e->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(view)));
    e->key.send_event = TRUE;
    e->key.time = GDK_CURRENT_TIME;
    e->key.keyval = GDK_KEY_a;
    e->key.hardware_keycode = 38;
    gdk_event_set_device(e, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_widget_event(view, e);
    e->type = GDK_KEY_RELEASE;
    gtk_widget_event(view, e);
    gdk_event_free(e);
  }

  // Presses a key on the window now and then until WebKit reports its
  // process unresponsive.
  bool press_until_unresponsive(std::string_view label) {
    for (int i = 0; i < 60; ++i) {
      press_key(label);
      if (pump_until([&] { return !responsive().empty(); }, 500ms)) return !responsive().front();
    }
    return false;
  }

  std::chrono::milliseconds limit_ = 2s;
  std::vector<bool> responsive_;
};

// A page stuck in a script holds every window (they share its process):
// past the bound the process is ended and each window shows its page again,
// in place and at its route, in one new process.
TEST_F(ShellLinuxHangTest, AWebProcessStuckInAScriptIsEndedAndEveryWindowShowsItsPageAgain) {
  ASSERT_OK(shell_->create_window(window("main")));
  auto pill = window("pil", "index.html#/pil");
  pill.visible = false;
  ASSERT_OK(shell_->create_window(pill));
  ASSERT_TRUE(wait_calls("report", 2));
  const auto before = web_processes();
  ASSERT_EQ(before.size(), 1u);
  watch_responsive("main");

  ASSERT_OK(shell_->emit_to_pages("pil", "test:spin", "{}"));
  // Until WebKit finds the process unresponsive, the user keeps pressing.
  ASSERT_TRUE(press_until_unresponsive("main")) << "WebKit never found the process unresponsive";
  ASSERT_TRUE(wait_calls("report", 4, 60s)) << "the windows did not come back";
  std::map<std::string, std::string> hash;
  for (const auto& c : calls_named("report")) hash[c.label] = json::parse(c.args)["hash"];
  EXPECT_EQ(hash["main"], "#/beranda");
  EXPECT_EQ(hash["pil"], "#/pil");
  EXPECT_TRUE(shell_->is_visible("main").value_or(false));
  EXPECT_FALSE(shell_->is_visible("pil").value_or(true));
  ASSERT_TRUE(pump_until([&] { return web_processes().size() == 1u; }, 10s));
  EXPECT_NE(web_processes(), before) << "the stuck process was kept";

  // The new pages answer: each gets an event once.
  ASSERT_OK(shell_->emit_to_pages("", "test:event", "{}"));
  ASSERT_TRUE(wait_calls("got_event", 2));
  pump_for(300ms);
  EXPECT_EQ(calls_named("got_event").size(), 2u);
}

// A page that is only busy for a while, past the moment WebKit calls its
// process unresponsive but within the bound, is left to finish its work.
class ShellLinuxBusyTest : public ShellLinuxHangTest {
 protected:
  void adjust(ShellLinuxOptions& o) override { o.unresponsive_limit = 60s; }
};

TEST_F(ShellLinuxBusyTest, APageBusyForAWhileWithinTheBoundIsLeftToFinish) {
  ASSERT_OK(shell_->create_window(window("main")));
  ASSERT_TRUE(wait_calls("report", 1));
  const auto before = web_processes();
  watch_responsive("main");

  ASSERT_OK(shell_->emit_to_pages("main", "test:busy", R"({"ms":8000})"));
  ASSERT_TRUE(press_until_unresponsive("main")) << "WebKit never found the process unresponsive";
  ASSERT_TRUE(wait_calls("busy_done", 1, 60s)) << "the busy page was ended";
  EXPECT_TRUE(pump_until([&] { return static_cast<bool>(responsive().back()); }, 10s));
  EXPECT_EQ(web_processes(), before);
  EXPECT_EQ(calls_named("report").size(), 1u) << "the page was loaded again";
}

// The web engine's libraries carry their own copies of the standard library's
// inline functions. In the sanitized build a call of theirs that landed in
// this program's copy would have its checks judge their objects: JavaScriptCore
// has no type information, so the dynamic-type check ended the program when a
// script context went.
TEST(ShellLinuxBuild, TheWebEngineRunsItsOwnCopiesOfInlineLibraryFunctions) {
#if !defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "only the sanitized build keeps its inline functions to itself";
#else
  // shared_ptr's release of its last use, which JavaScriptCore calls.
  void* release = dlsym(RTLD_DEFAULT, "_ZNSt16_Sp_counted_baseILN9__gnu_cxx12_Lock_policyE2EE24_M_release_last_use_coldEv");
  if (release == nullptr) GTEST_SKIP() << "no library here exports shared_ptr's release";
  Dl_info found{}, program{};
  ASSERT_NE(dladdr(release, &found), 0);
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&heap_in_use), &program), 0);
  EXPECT_STRNE(found.dli_fname, program.dli_fname) << "the libraries' calls land in this program's copy";
#endif
}

}  // namespace
}  // namespace talvoro::platform
