/*
 * Lets one copy of the program run per user and folder: an flock on a lock file picks the running
 * copy, and later starts send it their arguments and working folder over a Unix socket. A claim
 * alternates between trying the lock and trying the hand-over until one succeeds or the deadline
 * passes. The copy that gets the lock starts a listener thread, which answers clients one at a
 * time and passes their arguments to the receiver. Lock, socket and thread live until the
 * destructor, which wakes the thread through an eventfd and joins it before closing anything.
 */
#include "platform/linux/single_instance_linux.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/linux/folders_linux.h"

namespace talvoro::platform {
namespace single_instance_detail {
namespace {

constexpr std::size_t kMaxMessage = 1 << 20;
constexpr std::uint32_t kMaxArgs = 4096;

// Highest byte first: 258 is written as 00 00 01 02.
void put_u32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

// Takes the number off the front of the view; with fewer than four bytes left the view stays as it
// was. The cast to unsigned char keeps a byte such as 0xff from sign-extending over the higher
// ones.
bool get_u32(std::string_view& in, std::uint32_t& v) {
  if (in.size() < 4) return false;
  v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(in[static_cast<std::size_t>(i)]);
  in.remove_prefix(4);
  return true;
}

}  // namespace

// Layout: argument count, folder length, folder, then each argument behind its own length. One
// argument "a" with folder "/x" gives 4 + 4 + 2 + 4 + 1 = 15 bytes. No separators are needed, so
// arguments may be empty or hold any byte.
std::string encode(const std::vector<std::string>& args, const std::string& cwd) {
  std::string out;
  put_u32(out, static_cast<std::uint32_t>(args.size()));
  put_u32(out, static_cast<std::uint32_t>(cwd.size()));
  out += cwd;
  for (const auto& a : args) {
    put_u32(out, static_cast<std::uint32_t>(a.size()));
    out += a;
  }
  return out;
}

// Each length is checked against what is left before it is used, and bytes left over at the end
// also make the message invalid. On false, cwd and args may already be partly filled.
bool decode(std::string_view in, std::vector<std::string>& args, std::string& cwd) {
  std::uint32_t count = 0;
  std::uint32_t len = 0;
  if (!get_u32(in, count) || count > kMaxArgs) return false;
  if (!get_u32(in, len) || len > in.size()) return false;
  cwd.assign(in.substr(0, len));
  in.remove_prefix(len);
  args.clear();
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!get_u32(in, len) || len > in.size()) return false;
    args.emplace_back(in.substr(0, len));
    in.remove_prefix(len);
  }
  return in.empty();
}

}  // namespace single_instance_detail

namespace {

using namespace std::chrono_literals;
namespace detail = single_instance_detail;

constexpr const char* kSocketName = "instance.sock";
// How long a start waits for a copy that is ending: its quit finishes a
// recording and waits for live transcription's tasks (at most 10 s) and their
// grace before the program ends.
constexpr auto kEndingCopyWait = 30s;

// The running copy's answer to a hand-over.
enum class HandOver { taken, ending, none };

// The kernel supplies the peer's credentials, so the other side cannot choose them. Both ends of a
// hand-over ask this before exchanging data.
bool same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::geteuid();
}

// 2500 ms becomes 2 s and 500000 µs. The limit holds for each send or recv, not for a whole
// message; one that runs out returns -1, which the two helpers below report as failure.
void set_timeouts(int fd, std::chrono::milliseconds t) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(t.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((t.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into an
// error instead of a SIGPIPE that would end the process.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A peer that closes early makes recv return 0, which counts as failure; out may then be partly
// written.
bool read_exact(int fd, char* out, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::recv(fd, out, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::string current_folder() {
  std::string buf(4096, '\0');
  if (::getcwd(buf.data(), buf.size()) == nullptr) return {};
  buf.resize(std::strlen(buf.c_str()));
  return buf;
}

// The terminating zero must fit too, so a path exactly as long as sun_path is refused.
Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string p = path.string();
  if (p.size() >= sizeof addr.sun_path) return fail("jalur soket terlalu panjang");
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return addr;
}

// Hands the arguments to the running copy: `none` when it did not answer,
// `ending` when it no longer takes them.
HandOver hand_over(const std::filesystem::path& socket_path, const std::vector<std::string>& args) {
  auto addr = socket_address(socket_path);
  if (!addr) return HandOver::none;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return HandOver::none;
  HandOver answer = HandOver::none;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0 && same_user(fd)) {
    set_timeouts(fd, 5000ms);
    const std::string body = detail::encode(args, current_folder());
    std::string frame;
    frame.reserve(body.size() + 4);
    const auto size = static_cast<std::uint32_t>(body.size());
    // The length goes in front in the same byte order as inside the body; serve() reads it before
    // the body.
    for (int shift = 24; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((size >> shift) & 0xff));
    frame += body;
    char ack = 0;
    if (write_all(fd, frame) && read_exact(fd, &ack, 1)) {
      // Any other byte, a timeout or a closed connection leaves the answer at none, and the claim
      // tries again.
      if (ack == 'k') answer = HandOver::taken;
      if (ack == 'q') answer = HandOver::ending;
    }
  }
  ::close(fd);
  return answer;
}

}  // namespace

SingleInstanceLinux::SingleInstanceLinux(std::string app_identifier, Receiver receiver, std::filesystem::path folder)
    : app_identifier_(std::move(app_identifier)), receiver_(std::move(receiver)), folder_(std::move(folder)) {}

SingleInstanceLinux::~SingleInstanceLinux() {
  if (listener_.joinable()) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(wake_fd_, &one, sizeof one);
    listener_.join();
  }
  // The socket file goes while the lock is still held: once the lock is free, a new copy may have
  // bound its own socket at this path.
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    std::error_code ec;
    std::filesystem::remove(folder_ / kSocketName, ec);
  }
  if (wake_fd_ >= 0) ::close(wake_fd_);
  if (lock_fd_ >= 0) ::close(lock_fd_);  // releases the lock
}

Result<std::filesystem::path> private_runtime_folder(const std::string& app_identifier) {
  // A session can leave $XDG_RUNTIME_DIR naming a folder that is gone or is
  // not this user's (after su, or a login that never made it), or one so deep
  // that the socket's path does not fit its address; the program then runs
  // from the folder it uses when the variable is not set.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
    auto folder = std::filesystem::path(runtime) / app_identifier;
    // The length is tested first, so no folder is made where the socket could not be bound.
    if (socket_address(folder / kSocketName) && ensure_private_folder(folder)) return folder;
  }
  // The user id in the name keeps users apart in the shared /tmp.
  auto folder = std::filesystem::path("/tmp") / (app_identifier + "-" + std::to_string(::geteuid()));
  if (auto ok = ensure_private_folder(folder); !ok) return fail(ok.error());
  return folder;
}

// True means this copy is the running one, false that another took the arguments and this one can
// end.
Result<bool> SingleInstanceLinux::claim_single_instance(const std::vector<std::string>& args) {
  if (lock_fd_ >= 0) return true;  // already the running copy
  own_args_ = args;
  if (folder_.empty()) {
    auto chosen = private_runtime_folder(app_identifier_);
    if (!chosen) return fail(chosen.error());
    folder_ = std::move(*chosen);
  } else if (auto ok = ensure_private_folder(folder_); !ok) {
    return fail(ok.error());
  }

  // A copy that holds the lock may still be setting up its socket, and a copy
  // that just ended leaves the lock free: try both ways for a short while.
  // A copy that is ending takes nothing: this one waits for it to go.
  auto deadline = std::chrono::steady_clock::now() + 3s;
  bool waiting_for_end = false;
  for (;;) {
    auto primary = try_become_primary();
    if (!primary) return fail(primary.error());
    if (*primary) return true;
    const HandOver answer = hand_over(folder_ / kSocketName, args);
    if (answer == HandOver::taken) return false;
    if (answer == HandOver::ending && !waiting_for_end) {
      waiting_for_end = true;
      // Extended only once, or every further "ending" answer would push the deadline back. An
      // answer after 1 s moves it from 3 s to 31 s.
      deadline = std::max(deadline, std::chrono::steady_clock::now() + kEndingCopyWait);
    }
    if (std::chrono::steady_clock::now() > deadline) return fail("salinan yang berjalan tidak menjawab");
    std::this_thread::sleep_for(20ms);
  }
}

// Lock and socket stay in place, so new starts are told to wait instead of becoming a second copy.
void SingleInstanceLinux::stop_taking_hand_overs() { ending_.store(true); }

// False means only that another copy holds the lock; other failures are errors. The members are
// set only once everything has succeeded, so a failed try leaves nothing to undo.
Result<bool> SingleInstanceLinux::try_become_primary() {
  const auto lock_path = folder_ / "instance.lock";
  // An flock belongs to the open file, so a child inheriting the descriptor would keep the lock
  // alive; O_CLOEXEC prevents that for programs started by exec.
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail("berkas kunci instans tidak bisa dibuka: " + std::string(std::strerror(errno)));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved because close may overwrite errno.
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return false;
    return fail("kunci instans gagal: " + std::string(std::strerror(err)));
  }

  const auto socket_path = folder_ / kSocketName;
  auto addr = socket_address(socket_path);
  if (!addr) {
    ::close(fd);
    return fail(addr.error());
  }
  ::unlink(socket_path.c_str());  // left by a copy that ended without cleaning up
  const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // bind creates the socket file with the umask applied, so 077 leaves access to the owner alone.
  // The mask is process-wide and is put back at once.
  const mode_t old_mask = ::umask(077);
  const bool bound = sock >= 0 && ::bind(sock, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0;
  ::umask(old_mask);
  if (!bound || ::listen(sock, 16) != 0) {
    const int err = errno;
    if (sock >= 0) ::close(sock);
    ::close(fd);
    return fail("soket instans gagal: " + std::string(std::strerror(err)));
  }
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC);
  if (wake_fd_ < 0) {
    ::close(sock);
    ::close(fd);
    return fail("eventfd gagal");
  }
  // Set before the thread starts, since listen_loop() reads listen_fd_ and wake_fd_.
  lock_fd_ = fd;
  listen_fd_ = sock;
  listener_ = std::thread([this] { listen_loop(); });
  return true;
}

void SingleInstanceLinux::listen_loop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    const int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    // The wake-up is looked at before the socket, so waiting clients do not delay the shutdown.
    if (n < 0 || (fds[1].revents & POLLIN)) return;
    if (!(fds[0].revents & POLLIN)) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    serve(fd);
    ::close(fd);
  }
}

void SingleInstanceLinux::serve(int fd) {
  if (!same_user(fd)) return;
  set_timeouts(fd, 2000ms);
  char head[4];
  if (!read_exact(fd, head, 4)) return;
  std::uint32_t size = 0;
  for (char c : head) size = (size << 8) | static_cast<unsigned char>(c);
  // Checked before the buffer is allocated, so a frame can claim at most 1 MiB.
  if (size > (1u << 20)) return;
  std::string body(size, '\0');
  if (!read_exact(fd, body.data(), size)) return;
  std::vector<std::string> args;
  std::string cwd;
  if (!detail::decode(body, args, cwd)) return;
  if (ending_.load()) {
    write_all(fd, "q");
    return;
  }
  // Answered before the receiver runs, so the other start need not wait for it. The receiver runs
  // on the listener thread: while it works no other client is served, and the destructor's join
  // waits for it.
  write_all(fd, "k");
  if (receiver_) receiver_(std::move(args), std::move(cwd));
}

}  // namespace talvoro::platform
