// The stand-in backend as a process: `talvoro_standin_server PORT` serves
// 127.0.0.1:PORT with the account and meeting endpoints, prints "siap" once it
// listens, and then follows signals until it is ended:
//   SIGUSR1  down: refuses connections and drops the open ones
//   SIGUSR2  up again, on the same port
//   SIGHUP   the storage refuses the next two uploads (500) and stalls the
//            third midway
//   SIGTERM, SIGINT  ends
// Every request is appended to the log file given as the second argument, one
// line "METHOD PATH" each, so the scenario can check what the program asked.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <fcntl.h>
#include <unistd.h>
#include <string>

#include "tests/tools/standin_backend/auth_model.h"
#include "tests/tools/standin_backend/detectors_model.h"
#include "tests/tools/standin_backend/meetings_model.h"
#include "tests/tools/standin_backend/processing_model.h"
#include "tests/tools/standin_backend/recording_model.h"
#include "tests/tools/standin_backend/standin_backend.h"
#include "tests/tools/standin_storage/standin_storage.h"

using namespace talvoro;

namespace {

int signal_pipe[2] = {-1, -1};

void pass_signal(int s) {
  const unsigned char byte = static_cast<unsigned char>(s);
  (void)!write(signal_pipe[1], &byte, 1);
}

// The scenario's meeting program (tests/tools/meeting_program) is the one
// meeting program this catalog knows; on Linux the program's executable name
// is matched with ".exe" added, like the catalog's Windows names.
constexpr const char* kCatalog = R"json({
  "versi": 1,
  "catatan": "Katalog skenario ujung ke ujung.",
  "aplikasi": [
    {"id": "rapat-uji", "nama": "Rapat Uji", "jenis": "native", "exe": ["rapat-uji.exe"], "paket": [],
     "judulRapat": ["rapat berlangsung"]}
  ],
  "rapatWeb": []
})json";

std::string iso_time_now() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "pakai: %s PORT [LOG]\n", argv[0]);
    return 2;
  }
  const long port = std::strtol(argv[1], nullptr, 10);
  if (port <= 0 || port > 65535) {
    std::fprintf(stderr, "port tidak sah: %s\n", argv[1]);
    return 2;
  }
  // Any thread may take a signal (the sanitizers run threads of their own):
  // the handler only passes it to the main thread through a pipe.
  if (pipe2(signal_pipe, O_CLOEXEC) != 0) return 1;
  struct sigaction action {};
  action.sa_handler = pass_signal;
  sigemptyset(&action.sa_mask);
  for (int s : {SIGUSR1, SIGUSR2, SIGHUP, SIGTERM, SIGINT}) sigaction(s, &action, nullptr);

  standin::StandinBackend server(static_cast<std::uint16_t>(port));
  standin::MeetingsModel meetings(server, server.auth());
  meetings.install();
  // One finished meeting of the user the sign-in page signs in, so the main
  // window has a list to keep in its cache.
  meetings.add("user-1", Json{{"id", "rapat-contoh-1"},
                              {"title", "Rapat Perencanaan Sprint"},
                              {"status", "completed"},
                              {"created_at", iso_time_now()}});
  standin::DetectorsModel detectors(server, server.auth());
  detectors.install();
  detectors.set(kCatalog, "\"katalog-e2e-1\"");

  // Uploads go to the stand-in storage over TLS; the processing reports
  // "processing" once and then "completed".
  standin::StandinStorage storage;
  server.processing().set_upload_url_maker([&storage](const std::string& key) { return storage.presign(key); });
  std::shared_ptr<std::ofstream> log;
  if (argc >= 3) log = std::make_shared<std::ofstream>(argv[2], std::ios::app);
  auto mutex = std::make_shared<std::mutex>();
  // The log also names every object the processing finds stored, with its size.
  server.processing().set_object_check([&storage, log, mutex](const std::string& key) {
    const auto object = storage.object(key);
    std::lock_guard lock(*mutex);
    if (object && log) *log << "STORED " << key << ' ' << object->size() << '\n' << std::flush;
    return object.has_value();
  });
  server.processing().set_stages({{"processing", "transcribing", 40, std::nullopt}, {"completed", "done", 100, std::nullopt}});

  const std::string meetings_path = "/api/desktop/v1/meetings/";
  server.on_request([&, log, mutex](const standin::Request& r) {
    std::lock_guard lock(*mutex);
    if (log) *log << r.method << ' ' << r.path << '\n' << std::flush;
    // A meeting whose processing is about to report "completed" joins the
    // user's meeting list, as the backend lists finished minutes.
    if (r.method == "GET" && r.path.starts_with(meetings_path) && r.path.ends_with("/status")) {
      const std::string id = r.path.substr(meetings_path.size(), r.path.size() - meetings_path.size() - 7);
      const auto processed = server.processing().meeting(id);
      if (!processed || processed->status_requests != 1) return;
      for (const auto& m : server.recording().meetings()) {
        if (m.id != id) continue;
        meetings.add(m.user_id, Json{{"id", m.id},
                                     {"title", m.title},
                                     {"status", "completed"},
                                     {"created_at", iso_time_now()},
                                     {"summaries", Json::array({Json{{"ringkasan", "Rapat membahas rencana sprint."}}})}});
      }
    }
  });
  std::printf("siap\n");
  std::fflush(stdout);

  for (;;) {
    unsigned char s = 0;
    if (read(signal_pipe[0], &s, 1) != 1) continue;  // interrupted
    if (s == SIGUSR1) {
      server.go_offline();
    } else if (s == SIGUSR2) {
      server.go_online();
    } else if (s == SIGHUP) {
      storage.fail_next(standin::StandinStorage::Fault::server_error, 2);
      storage.fail_next(standin::StandinStorage::Fault::stall, 1);
    } else {
      return 0;
    }
  }
}
