// One detection pass over 1,000 processes and 100 windows, beside the floor
// of the same run: reading the same inputs and copying the catalog without
// recognising anything. A pass over the real /proc of this machine is shown
// too, for the cost of the process snapshot itself.
#include <benchmark/benchmark.h>

#include <string>

#include "core/src/base/events.h"
#include "core/src/detection/detector.h"
#include "platform/linux/process_list_linux.h"
#include "platform/sim/sim_consent_store.h"
#include "platform/sim/sim_process_list.h"

namespace talvoro {
namespace {

// Answers with fixed values: onboarding done, signed in, no recorded key. Both clocks stand still,
// so time read through the host never advances between passes and they stay comparable.
class QuietHost final : public DetectionHost {
 public:
  Pengaturan settings() override {
    Pengaturan p;
    p.onboarding_selesai = true;
    return p;
  }
  bool signed_in() override { return true; }
  RecordingView recording_status() override { return {}; }
  std::optional<std::string> recorded_kunci() override { return std::nullopt; }
  void show_pill() override {}
  void hide_pill() override {}
  std::int64_t now_epoch_ms() override { return 1'767'225'600'000; }
  std::int64_t now_steady_ms() override { return 1'000'000; }
};

// Drops events, so delivering them to windows costs nothing in the measurement.
class NullEvents final : public EventSink {
 public:
  void emit_all(std::string_view, std::string_view) override {}
  void emit_to(std::string_view, std::string_view, std::string_view) override {}
};

// The simulated machine that both the full pass and its floor read, so the two differ in work and
// not in input.
struct Desk {
  platform::SimConsentStore store;
  platform::SimProcessList processes;
  platform::SimWindowList windows;
  QuietHost host;
  NullEvents events;
  MicPermissionCell permission;

  Desk() {
    store.set_string({}, "Allow");
    std::vector<platform::ProcessEntry> p;
    const char* programs[] = {"chrome.exe", "zoom.exe", "svchost.exe", "explorer.exe", "code.exe", "slack.exe"};
    // The ids run from 1000 to 1999 and the six names repeat in turn. Each chrome.exe entry
    // carries 1000 as its third value, the id of the first one; the others carry 4.
    for (std::uint32_t i = 0; i < 1000; ++i) p.push_back({programs[i % 6], 1000 + i, i % 6 == 0 ? 1000u : 4u});
    processes.set(std::move(p));
    std::vector<platform::WindowTitle> w;
    // Steps of 7 spread the windows over distinct ids: window 99 gets 1693, so the remainder never
    // wraps here.
    for (std::uint32_t i = 0; i < 100; ++i) w.push_back({1000 + (i * 7) % 1000, "Dokumen " + std::to_string(i) + " - Editor"});
    // Index 60 is divisible by 6, so id 1060 belongs to a chrome.exe entry and the meeting title
    // sits on a browser process.
    w[60] = {1000 + 6 * 10, "Meet - abc-defg-hij - Google Chrome"};
    windows.set(std::move(w));
    // Forty programs in the store, three holding the microphone now.
    for (int i = 0; i < 37; ++i) {
      store.set_qword({"NonPackaged", "C:#Program Files#App" + std::to_string(i) + "#app.exe"}, "LastUsedTimeStart", 5);
      // The stop value 6 lies after the start value 5, so these 37 entries are past use.
      store.set_qword({"NonPackaged", "C:#Program Files#App" + std::to_string(i) + "#app.exe"}, "LastUsedTimeStop", 6);
    }
    store.program_started({"NonPackaged", "C:#Program Files#Google#Chrome#Application#chrome.exe"}, 7);
    store.program_started({"NonPackaged", "C:#Program Files#Zoom#bin#Zoom.exe"}, 7);
    store.program_started({"MSTeams_8wekyb3d8bbwe"}, 7);
  }
};

Katalog builtin() { return *load_catalog(builtin_catalog_text()); }

void BM_DetectionPass(benchmark::State& state) {
  Desk d;
  // One detector serves all iterations, so state it keeps from the first pass carries into the
  // later ones. The catalog is loaded here, outside the timed loop, and the desk is declared first
  // so that it outlives the detector.
  Detector detector({d.store, d.processes, d.windows}, d.host, d.events, d.permission, builtin());
  for (auto _ : state) detector.run_pass();
  benchmark::DoNotOptimize(detector.meetings());
}
BENCHMARK(BM_DetectionPass)->Unit(benchmark::kMicrosecond);

// The floor: the same reads and copies, nothing recognised.
void BM_DetectionInputsOnly(benchmark::State& state) {
  Desk d;
  const Katalog k = builtin();
  for (auto _ : state) {
    benchmark::DoNotOptimize(mic_permission_status(d.store));
    benchmark::DoNotOptimize(read_consent_entries(d.store));
    // The snapshot is kept in a variable because the window join needs the same process list.
    auto processes = d.processes.snapshot_processes();
    benchmark::DoNotOptimize(join_windows(d.windows.list_window_titles(), processes));
    // A new copy in each iteration puts the cost of copying the catalog into the floor.
    Katalog copy = k;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_DetectionInputsOnly)->Unit(benchmark::kMicrosecond);

void BM_ProcSnapshot(benchmark::State& state) {
  platform::ProcProcessList list;
  std::size_t n = 0;
  for (auto _ : state) n = list.snapshot_processes().size();
  // The count comes from the last snapshot; the time depends on how many processes the machine
  // runs, so the two belong together.
  state.counters["processes"] = static_cast<double>(n);
}
BENCHMARK(BM_ProcSnapshot)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace talvoro

BENCHMARK_MAIN();
