// How long the main window takes from its creation to its first painted
// content, beside the floor: the same shell showing a page that only paints
// one line of text. Each iteration starts a new shell, so a new web process,
// as a program start does. Needs an X display (scripts/run-paint-bench.sh
// starts one).
//
// The main window's content counts as painted when the home page's first
// effect asks `upload_queue_list`: React runs it after the first commit has
// been painted. The floor page reports after its first animation frame.
//
// The minutes page with the small fixture and with a three-hour meeting
// (written by `node ui/e2e/big-meeting.mjs`, named by
// TALVORO_BENCH_MEETINGS): a probe loaded before the page's own script times
// a search keystroke until the field shows it and until the turns are marked,
// and where the list brings the current turn, and reports it as counters (the
// time shown is the mean wait for the marks). TALVORO_BENCH_PAGES names a
// built interface folder (ui/dist) to serve in place of the embedded one, to
// try a change of the interface without building the program again.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/linux/file_system_linux.h"
#include "platform/linux/shell_linux.h"
#include "src/config/app_context.h"
#include "src/shell/desktop.h"
// Leak suppressions for the toolkit's own caches in sanitizer builds.
#include "tests/support/gtk_itest_support.h"

namespace {

using namespace talvoro;
using Clock = std::chrono::steady_clock;

constexpr const char* kFloorHtml =
    R"(<!doctype html><html lang="id"><head><meta charset="utf-8"><title>talvoro</title>)"
    R"(<script src="floor.js"></script></head><body style="background:#0F1733;color:#EEF1F8">)"
    R"(<p>Rapat</p></body></html>)";
constexpr const char* kFloorJs =
    "requestAnimationFrame(() => setTimeout(() => window.__TALVORO__.invoke('report', {}), 0));";

struct Run {
  std::unique_ptr<platform::ShellLinux> shell;
  bool painted = false;
};

// What one cold start shows and answers.
struct Page {
  std::string path;
  std::string marker;
  // Replies by command name; a command not named gets null.
  nlohmann::json answers;
  // The arguments of the marker command, when it carries a report.
  std::string* report = nullptr;
  int seconds_allowed = 20;
};

std::optional<std::string> read_text(const std::filesystem::path& file) {
  static platform::PosixFileSystem files;
  auto text = files.read_file(file);
  if (!text.ok()) return std::nullopt;
  return std::move(*text);
}

std::string mime_of(const std::filesystem::path& file) {
  const std::string ext = file.extension().string();
  if (ext == ".html") return "text/html";
  if (ext == ".js") return "application/javascript";
  if (ext == ".css") return "text/css";
  if (ext == ".woff2") return "font/woff2";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".png") return "image/png";
  return "application/octet-stream";
}

// The interface's files: the embedded ones, or those of TALVORO_BENCH_PAGES.
using FindAsset = std::function<std::optional<platform::PageAsset>(std::string_view)>;

FindAsset interface_files(FindAsset embedded) {
  const char* folder = std::getenv("TALVORO_BENCH_PAGES");
  if (folder == nullptr || *folder == '\0') return embedded;
  return [root = std::filesystem::path(folder)](std::string_view path) -> std::optional<platform::PageAsset> {
    const std::filesystem::path file = (root / std::filesystem::path(path).relative_path()).lexically_normal();
    auto body = read_text(file);
    if (!body) return std::nullopt;
    return platform::PageAsset{mime_of(file), std::move(*body)};
  };
}

std::filesystem::path scratch() {
  static const std::filesystem::path dir = [] {
    char tmpl[] = "/tmp/talvoro-paint-XXXXXX";
    const char* made = mkdtemp(tmpl);
    return std::filesystem::path(made != nullptr ? made : "/tmp");
  }();
  return dir;
}

// One cold start: a new shell and window, the event loop turned until the
// marker command arrives. Returns the seconds from creating the window.
double paint_once(const Page& page, benchmark::State& state) {
  static int n = 0;
  platform::ShellLinuxOptions o;
  o.app_identifier = "id.talvoro.paintbench";
  o.product_name = "talvoro";
  o.data_folder = scratch() / ("data-" + std::to_string(++n));
  o.runtime_folder = scratch() / "run";
  std::filesystem::create_directories(o.data_folder);
  static platform::PosixFileSystem files;
  auto made = platform::ShellLinux::create(o, files);
  if (!made.ok()) {
    state.SkipWithError(made.error().message.c_str());
    return 0;
  }
  Run run;
  run.shell = std::move(*made);
  static const auto context = config::build_app_context();
  platform::PageSource embedded = embedded_page_source(context->csp);
  platform::PageSource pages;
  pages.content_security_policy = embedded.content_security_policy;
  pages.find = [inner = interface_files(embedded.find)](std::string_view path) -> std::optional<platform::PageAsset> {
    if (path == "floor.html") return platform::PageAsset{"text/html", kFloorHtml};
    if (path == "floor.js") return platform::PageAsset{"application/javascript", kFloorJs};
    if (path == "minutes_page_probe.js") {
      auto probe = read_text(std::filesystem::path(TALVORO_SOURCE_DIR) / "bench" / "minutes_page_probe.js");
      if (!probe) return std::nullopt;
      return platform::PageAsset{"application/javascript", std::move(*probe)};
    }
    if (path == "minutes.html") {
      // The program's own page with the probe ahead of its script.
      auto index = inner("index.html");
      if (!index) return std::nullopt;
      const auto head = index->body.find("</head>");
      if (head == std::string::npos) return std::nullopt;
      index->body.insert(head, R"(<script src="./minutes_page_probe.js"></script>)");
      return index;
    }
    return inner(path);
  };
  run.shell->set_page_source(std::move(pages));
  platform::ShellHandlers h;
  h.command = [&run, &page](platform::CommandCall c) {
    if (c.name == page.marker) {
      run.painted = true;
      if (page.report != nullptr) *page.report = c.args_json;
    }
    const auto answer = page.answers.find(c.name);
    c.responder.resolve(answer != page.answers.end() ? answer->dump() : "null");
  };
  run.shell->set_handlers(std::move(h));

  platform::WindowOptions w;
  w.label = "main";
  w.page = page.path;
  w.title = "talvoro";
  w.width = 1200;
  w.height = 800;
  w.decorations = false;
  const auto start = Clock::now();
  if (!run.shell->create_window(w).ok()) {
    state.SkipWithError("the window was not created");
    return 0;
  }
  const auto deadline = start + std::chrono::seconds(page.seconds_allowed);
  while (!run.painted && Clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!run.painted) state.SkipWithError("no paint or report in time");
  run.shell.reset();
  // Let the old web process go before the next start.
  for (int i = 0; i < 50 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
  return seconds;
}

nlohmann::json home_answers() {
  return {
      {"auth_state", {{"status", "signed_in"}, {"user", {{"id", "u-1"}, {"email", "rina@contoh.id"}, {"nama", "Rina"}}}}},
      {"theme_get", "gelap"},
  };
}

void BM_Floor_MinimalPage(benchmark::State& state) {
  const Page page{"floor.html", "report", home_answers()};
  for (auto _ : state) state.SetIterationTime(paint_once(page, state));
}

void BM_MainWindow_Home(benchmark::State& state) {
  const Page page{"index.html#/beranda", "upload_queue_list", home_answers()};
  for (auto _ : state) state.SetIterationTime(paint_once(page, state));
}

// What the minutes page asks at its open, as the chromium bench answers it.
nlohmann::json minutes_answers(const nlohmann::json& meeting) {
  auto a = home_answers();
  a["theme_get"] = "terang";
  a["net_online"] = true;
  a["app_info"] = {{"version", "0.4.2"}, {"os", "linux"}, {"os_build", nullptr}, {"mica", false}};
  a["recording_state"] = {{"status", "idle"}, {"id", nullptr}, {"judul", nullptr}, {"aplikasi_id", nullptr},
                          {"platform", nullptr}, {"peserta_sumber", nullptr}, {"jatuh_ke_suara_pc", false},
                          {"started_at", nullptr}, {"durasi_detik", 0}};
  a["settings_get"] = {{"selalu_live", false}, {"onboarding_selesai", true}, {"pintasan_rekam", "Ctrl+Alt+N"}};
  a["live_state"] = {{"status", "idle"}, {"live_on_resume", false}, {"live_used_seconds", 0},
                     {"quota_multiplier", 2.5}, {"remaining_seconds", nullptr}};
  a["me"] = {{"id", "u-1"}, {"nama", "Rina"}, {"plan", "tim"}, {"quota_seconds", 36000}, {"used_seconds", 100},
             {"live_available", true}};
  a["upload_queue_list"] = nlohmann::json::array();
  a["meeting"] = {{"data", meeting}, {"from_cache", false}, {"fetched_at", "2026-12-20T10:00:00.000Z"}};
  return a;
}

// One of the meetings of TALVORO_BENCH_MEETINGS ("small" or "named").
std::optional<nlohmann::json> bench_meeting(const char* which) {
  const char* file = std::getenv("TALVORO_BENCH_MEETINGS");
  if (file == nullptr || *file == '\0') return std::nullopt;
  auto text = read_text(file);
  if (!text) return std::nullopt;
  auto all = nlohmann::json::parse(*text, nullptr, false);
  if (!all.is_object() || !all.contains(which)) return std::nullopt;
  return all[which];
}

void minutes_search(benchmark::State& state, const char* which) {
  const auto meeting = bench_meeting(which);
  if (!meeting) {
    state.SkipWithError("no meetings: set TALVORO_BENCH_MEETINGS (scripts/run-paint-bench.sh does)");
    return;
  }
  std::string report;
  const Page page{"minutes.html#/notulen/" + meeting->value("id", "") + "?state=diputar", "report",
                  minutes_answers(*meeting), &report, 120};
  for (auto _ : state) {
    report.clear();
    paint_once(page, state);
    const auto r = nlohmann::json::parse(report, nullptr, false);
    if (!r.is_object() || r.contains("error")) {
      state.SkipWithError(r.is_object() ? r["error"].get<std::string>().c_str() : "no report");
      return;
    }
    for (const auto& [name, value] : r.items()) {
      if (!value.is_number()) continue;
      auto& counter = state.counters[name];
      counter.value += value.get<double>();
      counter.flags = benchmark::Counter::kAvgIterations;
    }
    state.SetIterationTime(r.value("key_marks_mean_ms", 0.0) / 1000);
  }
}

void BM_Minutes_SmallFixture(benchmark::State& state) { minutes_search(state, "small"); }
void BM_Minutes_ThreeHoursNamed(benchmark::State& state) { minutes_search(state, "named"); }

BENCHMARK(BM_Floor_MinimalPage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MainWindow_Home)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Minutes_SmallFixture)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Minutes_ThreeHoursNamed)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  if (const char* d = std::getenv("DISPLAY"); d == nullptr || *d == '\0') {
    std::fprintf(stderr, "window_paint_bench: no X display (run it through scripts/run-paint-bench.sh)\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(scratch());
  return 0;
}
