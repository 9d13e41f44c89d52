// The stand-in backend as a process: `talvoro_standin_server PORT [LOG
// [SCRIPT]]` serves 127.0.0.1:PORT with the account and meeting endpoints,
// the object storage (HTTPS) and the speech-to-text provider (WebSocket over
// HTTPS, whose address the live sessions hand out), prints "siap" once they
// listen, and then follows signals until it is ended:
//   SIGUSR1  down: refuses connections and drops the open ones
//   SIGUSR2  up again, on the same port
//   SIGHUP   the storage refuses the next two uploads (500) and stalls the
//            third midway
//   SIGPWR   the storage refuses the next three uploads (500)
//   SIGALRM  ends every session of the user the sign-in page signs in: the
//            program's next request and its refresh are refused
//   SIGTERM, SIGINT  ends
// Every request is appended to the log file given as the second argument, one
// line "METHOD PATH" each, so the scenario can check what the program asked;
// the storage adds "STORED KEY BYTES" for each object the processing finds and
// "SERVED PATH STATUS RANGE" for each download.
// SCRIPT is a JSON file: {"storage_port": N (0 or none: any free port),
// "objects_dir": a folder that gets a copy of each object found stored,
// "stt": [connection plans of the speech-to-text provider, each for the first
// upgrade whose key contains its "match"; see tests/tools/standin_stt]}.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <vector>
#include <memory>
#include <mutex>
#include <fcntl.h>
#include <unistd.h>
#include <string>

#include "core/src/audio/ogg_duration.h"
#include "tests/tools/standin_backend/auth_model.h"
#include "tests/tools/standin_backend/detectors_model.h"
#include "tests/tools/standin_backend/live_keys_model.h"
#include "tests/tools/standin_backend/meetings_model.h"
#include "tests/tools/standin_backend/processing_model.h"
#include "tests/tools/standin_backend/recording_model.h"
#include "tests/tools/standin_backend/standin_backend.h"
#include "tests/tools/standin_storage/standin_storage.h"
#include "tests/tools/standin_stt/standin_stt.h"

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

Json read_script(const char* file) {
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto parsed = parse_json(text);
  if (!parsed || !parsed->is_object()) {
    std::fprintf(stderr, "skrip tidak terbaca: %s\n", file);
    std::exit(2);
  }
  return *parsed;
}

// The minutes the backend makes of a processed recording, from the transcript
// the upload sent along: its speakers as the backend names them ("Pembicara
// 1", ... in the order they first speak), a summary with a decision and an
// action item, and the audio at a download address of the storage.
Json finished_meeting(const standin::StoredMeeting& m, const std::optional<Json>& live_transcript,
                      const std::string& audio_url, std::optional<std::uint64_t> duration_seconds) {
  std::vector<std::string> speakers;
  Json content = Json::array();
  if (live_transcript && live_transcript->contains("segments") && (*live_transcript)["segments"].is_array()) {
    std::vector<Json> segments((*live_transcript)["segments"].begin(), (*live_transcript)["segments"].end());
    std::stable_sort(segments.begin(), segments.end(),
                     [](const Json& a, const Json& b) { return a.value("t0", 0u) < b.value("t0", 0u); });
    for (const auto& s : segments) {
      const std::string speaker = s.value("speaker", "");
      auto at = std::find(speakers.begin(), speakers.end(), speaker);
      if (at == speakers.end()) at = speakers.insert(speakers.end(), speaker);
      content.push_back(Json{{"speaker", "Pembicara " + std::to_string(at - speakers.begin() + 1)},
                             {"text", s.value("text", "")},
                             {"timestamp_s", s.value("t0", 0u) / 1000}});
    }
  }
  Json summary{{"executive_summary", "Rapat membuka perencanaan sprint minggu ini."},
               {"decisions", Json::array({Json{{"text", "Perencanaan sprint dimulai minggu ini."},
                                               {"quote", "Mari kita mulai rapat perencanaan sprint minggu ini."}}})},
               {"action_items", Json::array({Json{{"task", "Susun daftar tugas sprint"},
                                                  {"owner", "Pembicara 1"},
                                                  {"due_date", nullptr},
                                                  {"priority", "high"},
                                                  {"done", false}}})}};
  Json meeting{{"id", m.id},
               {"title", m.title},
               {"status", "completed"},
               {"created_at", iso_time_now()},
               {"audio_url", audio_url},
               {"speaker_map", Json::object()},
               {"summaries", Json::array({summary})},
               {"transcripts", Json::array({Json{{"content", content}}})}};
  if (m.platform) meeting["platform"] = *m.platform;
  if (duration_seconds) meeting["duration_seconds"] = *duration_seconds;
  return meeting;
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
  for (int s : {SIGUSR1, SIGUSR2, SIGHUP, SIGPWR, SIGALRM, SIGTERM, SIGINT}) sigaction(s, &action, nullptr);

  const Json script = argc >= 4 ? read_script(argv[3]) : Json::object();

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
  standin::StandinStorage storage(static_cast<std::uint16_t>(script.value("storage_port", 0)));
  server.processing().set_upload_url_maker([&storage](const std::string& key) { return storage.presign(key); });
  std::shared_ptr<std::ofstream> log;
  if (argc >= 3) log = std::make_shared<std::ofstream>(argv[2], std::ios::app);
  auto mutex = std::make_shared<std::mutex>();
  storage.on_get([log, mutex](const standin::StorageGet& got) {
    std::lock_guard lock(*mutex);
    if (log) *log << "SERVED " << got.path << ' ' << got.status << ' ' << got.range << '\n' << std::flush;
  });

  // The live sessions send the program to the stand-in provider, which answers
  // each channel's first connection as the script says.
  standin::StandinStt stt;
  server.recording().set_ws_url(stt.url());
  if (script.contains("stt") && script["stt"].is_array()) {
    for (const auto& plan : script["stt"]) stt.plan_for_key(plan.value("match", ""), plan);
  }
  standin::LiveKeysModel live_keys(server);
  // The log also names every object the processing finds stored, with its size.
  const std::string objects_dir = script.value("objects_dir", "");
  server.processing().set_object_check([&storage, log, mutex, objects_dir](const std::string& key) {
    const auto object = storage.object(key);
    std::lock_guard lock(*mutex);
    if (object && log) *log << "STORED " << key << ' ' << object->size() << '\n' << std::flush;
    if (object && !objects_dir.empty()) {
      std::string name = key;
      std::replace(name.begin(), name.end(), '/', '_');
      std::ofstream(objects_dir + "/" + name, std::ios::binary) << *object;
    }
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
        std::string audio_url;
        std::optional<std::uint64_t> seconds;
        if (processed->file_key) {
          audio_url = storage.presign_get(*processed->file_key, std::chrono::hours(1));
          // The backend reads the meeting's length from the recording itself.
          if (auto audio = storage.object(*processed->file_key)) seconds = audio::ogg_opus_duration_seconds(*audio);
        }
        meetings.add(m.user_id, finished_meeting(m, processed->live_transcript, audio_url, seconds));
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
    } else if (s == SIGPWR) {
      storage.fail_next(standin::StandinStorage::Fault::server_error, 3);
    } else if (s == SIGALRM) {
      server.auth().revoke_user("user-1");
    } else {
      return 0;
    }
  }
}
