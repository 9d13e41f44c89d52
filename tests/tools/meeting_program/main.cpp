// A stand-in for a meeting program: `rapat-uji TITLE WAV` shows a window with
// that title (owned by this process, as a window manager would list it),
// keeps a recording stream open on the default source, as a call holds the
// microphone, and plays the WAV file (16-bit PCM, as espeak-ng writes it) to
// the default sink again and again, as the other participants speaking. It
// runs until it is ended (SIGTERM).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Wav {
  pa_sample_spec spec{};
  std::vector<char> pcm;
};

std::uint32_t le32(const char* p) {
  return std::uint32_t(std::uint8_t(p[0])) | std::uint32_t(std::uint8_t(p[1])) << 8 |
         std::uint32_t(std::uint8_t(p[2])) << 16 | std::uint32_t(std::uint8_t(p[3])) << 24;
}
std::uint16_t le16(const char* p) { return std::uint16_t(std::uint8_t(p[0]) | std::uint8_t(p[1]) << 8); }

// The "fmt " and "data" chunks of a RIFF file; espeak-ng leaves the data
// chunk's length open (0 or too large) when it writes to a pipe, so the data
// runs to the end of the file.
bool read_wav(const char* path, Wav& out) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) return false;
  bool have_format = false;
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const std::string id = bytes.substr(at, 4);
    const std::uint32_t size = le32(&bytes[at + 4]);
    const std::size_t body = at + 8;
    if (id == "fmt " && body + 16 <= bytes.size()) {
      if (le16(&bytes[body]) != 1 || le16(&bytes[body + 14]) != 16) return false;  // 16-bit PCM only
      out.spec.format = PA_SAMPLE_S16LE;
      out.spec.channels = static_cast<std::uint8_t>(le16(&bytes[body + 2]));
      out.spec.rate = le32(&bytes[body + 4]);
      have_format = true;
    } else if (id == "data") {
      const std::size_t end = (size == 0 || body + size > bytes.size()) ? bytes.size() : body + size;
      out.pcm.assign(bytes.begin() + static_cast<std::ptrdiff_t>(body), bytes.begin() + static_cast<std::ptrdiff_t>(end));
      return have_format && pa_sample_spec_valid(&out.spec) && !out.pcm.empty();
    }
    at = body + size + (size & 1);
  }
  return false;
}

// The window a user would see; the detector reads its title and owner.
bool show_window(const char* title) {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return false;
  const int screen = DefaultScreen(d);
  Window w = XCreateSimpleWindow(d, RootWindow(d, screen), 40, 40, 480, 320, 0, BlackPixel(d, screen),
                                 WhitePixel(d, screen));
  XStoreName(d, w, title);
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title), static_cast<int>(std::strlen(title)));
  const long pid = ::getpid();
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  XMapWindow(d, w);
  XFlush(d);
  return true;  // the connection stays open for the life of the process
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "pakai: %s JUDUL BERKAS.wav\n", argv[0]);
    return 2;
  }
  Wav wav;
  if (!read_wav(argv[2], wav)) {
    std::fprintf(stderr, "%s: bukan WAV PCM 16-bit\n", argv[2]);
    return 1;
  }
  if (!show_window(argv[1])) {
    std::fprintf(stderr, "layar tidak tersedia\n");
    return 1;
  }
  int error = 0;
  const pa_sample_spec mic_spec{PA_SAMPLE_S16LE, 48000, 1};
  pa_simple* mic = pa_simple_new(nullptr, "Rapat Uji", PA_STREAM_RECORD, nullptr, "mikrofon", &mic_spec, nullptr,
                                 nullptr, &error);
  pa_simple* speaker = pa_simple_new(nullptr, "Rapat Uji", PA_STREAM_PLAYBACK, nullptr, "peserta", &wav.spec,
                                     nullptr, nullptr, &error);
  if (mic == nullptr || speaker == nullptr) {
    std::fprintf(stderr, "server suara: %s\n", pa_strerror(error));
    return 1;
  }
  // The microphone is held open and read, as a call does.
  std::thread listening([mic] {
    std::vector<char> block(48000 * 2 / 10);
    int e = 0;
    while (pa_simple_read(mic, block.data(), block.size(), &e) == 0) {
    }
  });
  listening.detach();
  // Half a second of silence between repeats, like pauses between speakers.
  const std::vector<char> pause(pa_bytes_per_second(&wav.spec) / 2 / pa_frame_size(&wav.spec) * pa_frame_size(&wav.spec));
  std::printf("siap\n");
  std::fflush(stdout);
  for (;;) {
    if (pa_simple_write(speaker, wav.pcm.data(), wav.pcm.size(), &error) != 0 ||
        pa_simple_write(speaker, pause.data(), pause.size(), &error) != 0) {
      std::fprintf(stderr, "server suara: %s\n", pa_strerror(error));
      return 1;
    }
  }
}
