// How long the main window takes from its creation to its first painted
// content, beside the floor: the same shell showing a page that only paints
// one line of text. Each iteration starts a new shell, so a new web process,
// as a program start does. Needs an X display (scripts/run-paint-bench.sh
// starts one).
//
// The main window's content counts as painted when the home page's first
// effect asks `upload_queue_list`: React runs it after the first commit has
// been painted. The floor page reports after its first animation frame.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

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
double paint_once(const std::string& page, const std::string& marker, benchmark::State& state) {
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
  pages.find = [inner = embedded.find](std::string_view path) -> std::optional<platform::PageAsset> {
    if (path == "floor.html") return platform::PageAsset{"text/html", kFloorHtml};
    if (path == "floor.js") return platform::PageAsset{"application/javascript", kFloorJs};
    return inner(path);
  };
  run.shell->set_page_source(std::move(pages));
  platform::ShellHandlers h;
  h.command = [&run, &marker](platform::CommandCall c) {
    if (c.name == marker) run.painted = true;
    if (c.name == "auth_state") {
      c.responder.resolve(R"({"status":"signed_in","user":{"id":"u-1","email":"rina@contoh.id","nama":"Rina"}})");
    } else if (c.name == "theme_get") {
      c.responder.resolve(R"("gelap")");
    } else {
      c.responder.resolve("null");
    }
  };
  run.shell->set_handlers(std::move(h));

  platform::WindowOptions w;
  w.label = "main";
  w.page = page;
  w.title = "talvoro";
  w.width = 1200;
  w.height = 800;
  w.decorations = false;
  const auto start = Clock::now();
  if (!run.shell->create_window(w).ok()) {
    state.SkipWithError("the window was not created");
    return 0;
  }
  const auto deadline = start + std::chrono::seconds(20);
  while (!run.painted && Clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!run.painted) state.SkipWithError("no paint within 20 s");
  run.shell.reset();
  // Let the old web process go before the next start.
  for (int i = 0; i < 50 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
  return seconds;
}

void BM_Floor_MinimalPage(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(paint_once("floor.html", "report", state));
}

void BM_MainWindow_Home(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(paint_once("index.html#/beranda", "upload_queue_list", state));
}

BENCHMARK(BM_Floor_MinimalPage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MainWindow_Home)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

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
