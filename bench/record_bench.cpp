// The recording path of the program on the real sound server: capture from
// PulseAudio through the recording thread into the Ogg Opus file, no windows.
// Records into a folder and prints, for scripts/run-bench.sh to set beside
// the floor, the CPU seconds the process spent over SECONDS of steady
// recording (from two seconds after the start), where they went (each kind of
// thread), what the sound server spent over the same span (the processes
// named in BENCH_SERVER_PIDS), and what the start and the stop cost once.
//   talvoro_record_bench SECONDS FOLDER
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "platform/linux/audio_pulse_linux.h"
#include "platform/linux/file_system_linux.h"
#include "platform/linux/time_source_linux.h"
#include "src/recording/recorder.h"

namespace {

using namespace talvoro;

struct NoWindows final : EventSink {
  void emit_all(std::string_view, std::string_view) override {}
  void emit_to(std::string_view, std::string_view, std::string_view) override {}
};

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The CPU seconds (utime + stime) and the name in a /proc stat file; none
// when it cannot be read.
std::optional<std::pair<std::string, double>> stat_cpu(const std::filesystem::path& stat) {
  std::ifstream f(stat);
  std::string line;
  std::getline(f, line);
  const auto open = line.find('(');
  const auto close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close + 2 > line.size()) return std::nullopt;
  // After the name: state is field 3, utime and stime fields 14 and 15.
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i >= 14) ticks += std::stod(field);
  }
  return std::pair{line.substr(open + 1, close - open - 1), ticks / static_cast<double>(sysconf(_SC_CLK_TCK))};
}

// CPU seconds of this process's threads, summed by thread name.
std::map<std::string, double> cpu_by_thread() {
  std::map<std::string, double> out;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    if (auto cpu = stat_cpu(task.path() / "stat")) out[cpu->first] += cpu->second;
  }
  return out;
}

// CPU seconds of the processes named in BENCH_SERVER_PIDS.
double server_cpu_seconds() {
  const char* pids = std::getenv("BENCH_SERVER_PIDS");
  if (!pids) return 0;
  std::istringstream in(pids);
  double sum = 0;
  for (std::string pid; in >> pid;) {
    if (auto cpu = stat_cpu(std::filesystem::path("/proc") / pid / "stat")) sum += cpu->second;
  }
  return sum;
}

rt::Task<void> run_stop(Recorder* r, std::optional<AppResult<std::optional<EntriRekaman>>>* out) {
  out->emplace(co_await r->recording_stop());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s SECONDS FOLDER\n", argv[0]);
    return 2;
  }
  const int seconds = std::atoi(argv[1]);
  const std::filesystem::path folder = argv[2];
  platform::SystemTimeSource time;
  rt::Runtime runtime(time);
  runtime.start();
  platform::PulseAudioPlatform audio;
  platform::PosixFileSystem files;
  NoWindows events;
  Guarded<RecordingsIndex> index(files, folder);
  Guarded<UploadQueue> queue(files, folder / "upload-queue.json");
  rt::Notify wakeup;
  rt::BusyGate gate;
  std::atomic<bool> in_progress{false};
  MicPermissionCell permission;
  int rc = 0;
  {
    LiveController live(LiveControllerDeps{.runtime = runtime, .events = events});
    Pengaturan settings;
    settings.sumber_peserta = PesertaSumber::suara_pc;
    RecorderDeps d{.runtime = runtime,
                   .audio = audio,
                   .files = files,
                   .events = events,
                   .index = index,
                   .queue = queue,
                   .upload_wakeup = wakeup,
                   .busy_gate = gate,
                   .start_in_progress = in_progress,
                   .live = live,
                   .permission = permission};
    d.settings = [settings] { return settings; };
    d.current_user_id = [] { return std::optional<std::string>("bench"); };
    Recorder recorder(std::move(d));
    const double before = cpu_seconds();
    auto started = recorder.start_recording_blocking({std::nullopt, std::string("Bench"), false},
                                                     plan_without_backend_figures(false));
    if (!started.ok()) {
      std::fprintf(stderr, "record-bench: %s\n", started.error().message.c_str());
      rc = 1;
    } else {
      // The span starts once both streams deliver steadily.
      std::this_thread::sleep_for(std::chrono::seconds(2));
      const double span_start = cpu_seconds();
      const double server_start = server_cpu_seconds();
      const auto threads_start = cpu_by_thread();
      std::this_thread::sleep_for(std::chrono::seconds(seconds));
      const double span = cpu_seconds() - span_start;
      const double server = server_cpu_seconds() - server_start;
      // Read while every thread of the recording still runs.
      auto threads = cpu_by_thread();
      for (auto& [name, cpu] : threads) {
        if (auto it = threads_start.find(name); it != threads_start.end()) cpu -= it->second;
      }
      std::optional<AppResult<std::optional<EntriRekaman>>> done;
      auto h = runtime.spawn(run_stop(&recorder, &done));
      if (!h.wait_finished(std::chrono::seconds(30)) || !done || !done->ok() || !**done) {
        std::fprintf(stderr, "record-bench: the recording did not finish\n");
        rc = 1;
      } else {
        const double once = cpu_seconds() - before - span;
        std::printf("cpu_s=%.3f server_s=%.3f once_s=%.3f audio_s=%d file=%s\n", span, server, once, seconds,
                    (folder / (***done).berkas).c_str());
        std::printf("threads:");
        for (const auto& [name, cpu] : threads) std::printf(" %s=%.2f", name.c_str(), cpu);
        std::printf("\n");
      }
    }
  }
  runtime.stop();
  return rc;
}
