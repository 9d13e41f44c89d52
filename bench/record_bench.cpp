// The recording path of the program on the real sound server: capture from
// PulseAudio through the recording thread into the Ogg Opus file, no windows.
// Records for the given seconds into a folder and prints the CPU seconds the
// process spent between the start and the finished file, for
// scripts/run-bench.sh to set beside the floor and the sound server.
//   talvoro_record_bench SECONDS FOLDER
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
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
      std::this_thread::sleep_for(std::chrono::seconds(seconds));
      std::optional<AppResult<std::optional<EntriRekaman>>> done;
      auto h = runtime.spawn(run_stop(&recorder, &done));
      if (!h.wait_finished(std::chrono::seconds(30)) || !done || !done->ok() || !**done) {
        std::fprintf(stderr, "record-bench: the recording did not finish\n");
        rc = 1;
      } else {
        const double spent = cpu_seconds() - before;
        std::printf("cpu_s=%.3f audio_s=%d file=%s\n", spent, seconds, (folder / (***done).berkas).c_str());
      }
    }
  }
  runtime.stop();
  return rc;
}
