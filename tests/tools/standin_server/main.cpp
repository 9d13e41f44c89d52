// The stand-in backend as a process: `talvoro_standin_server PORT` serves
// 127.0.0.1:PORT with the account and meeting endpoints, prints "siap" once it
// listens, and then follows signals until it is ended:
//   SIGUSR1  down: refuses connections and drops the open ones
//   SIGUSR2  up again, on the same port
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
#include "tests/tools/standin_backend/meetings_model.h"
#include "tests/tools/standin_backend/standin_backend.h"

using namespace talvoro;

namespace {

int signal_pipe[2] = {-1, -1};

void pass_signal(int s) {
  const unsigned char byte = static_cast<unsigned char>(s);
  (void)!write(signal_pipe[1], &byte, 1);
}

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
  for (int s : {SIGUSR1, SIGUSR2, SIGTERM, SIGINT}) sigaction(s, &action, nullptr);

  standin::StandinBackend server(static_cast<std::uint16_t>(port));
  standin::MeetingsModel meetings(server, server.auth());
  meetings.install();
  // One finished meeting of the user the sign-in page signs in, so the main
  // window has a list to keep in its cache.
  meetings.add("user-1", Json{{"id", "rapat-contoh-1"},
                              {"title", "Rapat Perencanaan Sprint"},
                              {"status", "completed"},
                              {"created_at", iso_time_now()}});
  if (argc >= 3) {
    std::string path = argv[2];
    auto log = std::make_shared<std::ofstream>(path, std::ios::app);
    auto mutex = std::make_shared<std::mutex>();
    server.on_request([log, mutex](const standin::Request& r) {
      std::lock_guard lock(*mutex);
      *log << r.method << ' ' << r.path << '\n' << std::flush;
    });
  }
  std::printf("siap\n");
  std::fflush(stdout);

  for (;;) {
    unsigned char s = 0;
    if (read(signal_pipe[0], &s, 1) != 1) continue;  // interrupted
    if (s == SIGUSR1) {
      server.go_offline();
    } else if (s == SIGUSR2) {
      server.go_online();
    } else {
      return 0;
    }
  }
}
