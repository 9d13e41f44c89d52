/*
 * Keeps a list of recording programs up to date from sound server events and hands out copies of
 * it as consent keys. connect_locked starts a connection; from then on the mainloop thread drives
 * on_state, on_event and on_info, which change programs and outputs under m, and a lost connection
 * clears both and sets a timer to try again. Readers call open_root and walk a snapshot. For
 * changes they arm first, then wait: a change is signalled only while armed, and it uses up the
 * arming.
 */
#include "platform/linux/consent_store_linux.h"

#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace talvoro::platform {
namespace {

constexpr std::string_view kNonPackaged = "NonPackaged";

// start and stop are milliseconds since the epoch. stop is 0 while open_streams is above 0, and
// otherwise the time the count fell back to 0.
struct Program {
  std::string name;
  std::uint64_t start = 0;
  std::uint64_t stop = 0;
  int open_streams = 0;
};

// One reading of the tree; keys opened from it never change.
struct Tree {
  std::vector<Program> programs;  // in the order they were first seen
};

class ProgramKey final : public ConsentKey {
 public:
  explicit ProgramKey(Program p) : p_(std::move(p)) {}
  std::unique_ptr<ConsentKey> open(const std::string&) const override { return nullptr; }
  std::optional<std::string> string_value() const override { return std::nullopt; }
  std::uint64_t qword(const std::string& name) const override {
    if (name == "LastUsedTimeStart") return p_.start;
    if (name == "LastUsedTimeStop") return p_.stop;
    return 0;
  }
  std::vector<std::string> subkeys() const override { return {}; }

 private:
  Program p_;
};

class NonPackagedKey final : public ConsentKey {
 public:
  explicit NonPackagedKey(std::shared_ptr<const Tree> t) : t_(std::move(t)) {}
  std::unique_ptr<ConsentKey> open(const std::string& name) const override {
    for (const auto& p : t_->programs) {
      if (p.name == name) return std::make_unique<ProgramKey>(p);
    }
    return nullptr;
  }
  std::optional<std::string> string_value() const override { return "Allow"; }
  std::uint64_t qword(const std::string&) const override { return 0; }
  std::vector<std::string> subkeys() const override {
    std::vector<std::string> names;
    names.reserve(t_->programs.size());
    for (const auto& p : t_->programs) names.push_back(p.name);
    return names;
  }

 private:
  std::shared_ptr<const Tree> t_;
};

class RootKey final : public ConsentKey {
 public:
  explicit RootKey(std::shared_ptr<const Tree> t) : t_(std::move(t)) {}
  std::unique_ptr<ConsentKey> open(const std::string& name) const override {
    if (name == kNonPackaged) return std::make_unique<NonPackagedKey>(t_);
    return nullptr;
  }
  std::optional<std::string> string_value() const override { return "Allow"; }
  std::uint64_t qword(const std::string&) const override { return 0; }
  std::vector<std::string> subkeys() const override { return {std::string(kNonPackaged)}; }

 private:
  std::shared_ptr<const Tree> t_;
};

std::int64_t system_epoch_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string consent_name_of_path(std::string_view path) {
  // Linux adds this mark to the /proc link once the running file is unlinked. Without the removal,
  // a program updated while running would get a second entry: /usr/bin/parec (deleted) and
  // /usr/bin/parec both become #usr#bin#parec.
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted)) path.remove_suffix(kDeleted.size());
  std::string name(path);
  for (char& c : name) {
    if (c == '/') c = '#';
  }
  return name;
}

// Everything below `m` is shared between the mainloop thread (callbacks, with
// the mainloop lock held) and the callers; the mainloop lock is never taken
// while `m` is held.
struct PulseConsentStore::Impl {
  Options options;
  // Null when the mainloop could not be created or started; the store then stays empty and
  // unconnected.
  pa_threaded_mainloop* ml = nullptr;
  pa_context* ctx = nullptr;
  pa_time_event* retry = nullptr;

  mutable std::mutex m;
  std::condition_variable cv;
  std::vector<Program> programs;
  // A removal event carries only the index, so the name has to be remembered from the opening.
  std::map<std::uint32_t, std::string> outputs;  // source-output index → program name
  bool is_connected = false;
  bool armed = false;
  // Stays set until a wait takes it, so a change between arming and waiting is not lost.
  bool signalled = false;
  bool interrupted = false;

  std::uint64_t now() const {
    const std::int64_t ms = options.now_epoch_ms ? options.now_epoch_ms() : system_epoch_ms();
    // A stop of 0 means still open, so a clock at or before the epoch gives 1.
    return ms > 0 ? static_cast<std::uint64_t>(ms) : 1;
  }

  // Call with m held. Only the first change after arming signals; later ones are seen when the
  // tree is read again.
  void changed_locked() {
    if (!armed) return;
    armed = false;
    signalled = true;
    cv.notify_all();
  }

  std::optional<std::string> program_of_pid(std::uint32_t pid) const {
    const std::string link = options.proc + "/" + std::to_string(pid) + "/exe";
    std::array<char, 4096> target{};
    const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
    // readlink cuts a long target without an error, so a full buffer may hold half a path and is
    // refused, like a link that cannot be read. It adds no terminator either, hence the explicit
    // length.
    if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return std::nullopt;
    return consent_name_of_path(std::string_view(target.data(), static_cast<std::size_t>(n)));
  }

  void stream_opened(std::uint32_t index, const pa_proplist* props) {
    const char* pid_text = pa_proplist_gets(props, PA_PROP_APPLICATION_PROCESS_ID);
    if (!pid_text) return;  // streams of modules have no process
    char* end = nullptr;
    const unsigned long pid = std::strtoul(pid_text, &end, 10);
    // Refuses an empty text, trailing characters such as 12a, zero and values beyond 32 bits.
    if (end == pid_text || *end != '\0' || pid == 0 || pid > 0xFFFFFFFFul) return;
    const auto name = program_of_pid(static_cast<std::uint32_t>(pid));
    if (!name) return;
    std::lock_guard lock(m);
    if (!outputs.emplace(index, *name).second) return;
    auto it = std::find_if(programs.begin(), programs.end(), [&](const Program& p) { return p.name == *name; });
    if (it == programs.end()) it = programs.insert(programs.end(), Program{*name, now(), 0, 0});
    // The first open stream clears stop but leaves start, so a program that records again keeps
    // its first start. With two streams the count goes 1, 2, and stream_closed sets stop only when
    // it is back at 0.
    if (it->open_streams++ == 0) it->stop = 0;
    changed_locked();
  }

  void stream_closed(std::uint32_t index) {
    std::lock_guard lock(m);
    auto out = outputs.find(index);
    if (out == outputs.end()) return;
    auto it = std::find_if(programs.begin(), programs.end(), [&](const Program& p) { return p.name == out->second; });
    // Erased only after the search, which reads the name through this iterator.
    outputs.erase(out);
    if (it == programs.end()) return;
    if (--it->open_streams == 0) {
      it->stop = now();
      changed_locked();
    }
  }

  // Indexes belong to one server run, so outputs must go along with the programs. Waiters are
  // signalled only if a program was listed; otherwise each failed reconnect would wake an armed
  // waiter.
  void server_gone() {
    std::lock_guard lock(m);
    const bool had = !programs.empty();
    programs.clear();
    outputs.clear();
    is_connected = false;
    if (had) changed_locked();
  }

  // --- on the mainloop thread, its lock held ---

  static void on_info(pa_context*, const pa_source_output_info* info, int eol, void* self) {
    // eol is non-zero at the end of a list and on failure, for instance when the stream closed
    // before the query was answered; neither carries a stream.
    if (eol != 0 || !info) return;
    static_cast<Impl*>(self)->stream_opened(info->index, info->proplist);
  }

  static void on_event(pa_context* c, pa_subscription_event_type_t t, std::uint32_t index, void* self) {
    auto* impl = static_cast<Impl*>(self);
    if ((t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT) return;
    const auto kind = t & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
      impl->stream_closed(index);
    } else if (kind == PA_SUBSCRIPTION_EVENT_NEW) {
      if (pa_operation* op = pa_context_get_source_output_info(c, index, &Impl::on_info, impl)) pa_operation_unref(op);
    }
  }

  static void on_state(pa_context* c, void* self) {
    auto* impl = static_cast<Impl*>(self);
    const auto state = pa_context_get_state(c);
    if (state == PA_CONTEXT_READY) {
      {
        std::lock_guard lock(impl->m);
        impl->is_connected = true;
      }
      pa_context_set_subscribe_callback(c, &Impl::on_event, impl);
      // Subscribed before listing, so no stream falls between the two; one
      // seen by both is counted once by its index.
      if (pa_operation* op = pa_context_subscribe(c, PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT, nullptr, nullptr)) {
        pa_operation_unref(op);
      }
      if (pa_operation* op = pa_context_get_source_output_info_list(c, &Impl::on_info, impl)) pa_operation_unref(op);
    } else if (!PA_CONTEXT_IS_GOOD(state)) {
      impl->drop_context_locked();
      impl->server_gone();
      impl->schedule_retry_locked();
    }
  }

  static void on_retry(pa_mainloop_api* api, pa_time_event* e, const struct timeval*, void* self) {
    auto* impl = static_cast<Impl*>(self);
    api->time_free(e);
    // Cleared before connecting: a failed attempt schedules the next one, and
    // schedule_retry_locked does nothing while retry is set.
    impl->retry = nullptr;
    impl->connect_locked();
  }

  void drop_context_locked() {
    if (!ctx) return;
    // Callbacks are removed first because disconnecting changes the state and would call on_state
    // again from here.
    pa_context_set_state_callback(ctx, nullptr, nullptr);
    pa_context_set_subscribe_callback(ctx, nullptr, nullptr);
    pa_context_disconnect(ctx);
    pa_context_unref(ctx);
    ctx = nullptr;
  }

  void schedule_retry_locked() {
    if (retry) return;
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(ml);
    timeval tv{};
    pa_gettimeofday(&tv);
    pa_timeval_add(&tv, static_cast<pa_usec_t>(options.reconnect_every.count()) * PA_USEC_PER_MSEC);
    retry = api->time_new(api, &tv, &Impl::on_retry, this);
  }

  void connect_locked() {
    ctx = pa_context_new(pa_threaded_mainloop_get_api(ml), options.app_name.c_str());
    if (!ctx) {
      schedule_retry_locked();
      return;
    }
    pa_context_set_state_callback(ctx, &Impl::on_state, this);
    if (pa_context_connect(ctx, options.server ? options.server->c_str() : nullptr, PA_CONTEXT_NOAUTOSPAWN,
                           nullptr) < 0) {
      // If on_state has already handled the failure, ctx is null and retry is set, so both calls
      // do nothing.
      drop_context_locked();
      schedule_retry_locked();
    }
  }
};

PulseConsentStore::PulseConsentStore() : PulseConsentStore(Options{}) {}

PulseConsentStore::PulseConsentStore(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  impl_->ml = pa_threaded_mainloop_new();
  if (!impl_->ml) return;
  pa_threaded_mainloop_set_name(impl_->ml, "talvoro-izinmik");
  if (pa_threaded_mainloop_start(impl_->ml) < 0) {
    pa_threaded_mainloop_free(impl_->ml);
    impl_->ml = nullptr;
    return;
  }
  // The mainloop thread is running by now, so its lock is needed to touch the context.
  pa_threaded_mainloop_lock(impl_->ml);
  impl_->connect_locked();
  pa_threaded_mainloop_unlock(impl_->ml);
}

PulseConsentStore::~PulseConsentStore() {
  interrupt();
  if (!impl_->ml) return;
  pa_threaded_mainloop_lock(impl_->ml);
  impl_->drop_context_locked();
  if (impl_->retry) {
    pa_threaded_mainloop_get_api(impl_->ml)->time_free(impl_->retry);
    impl_->retry = nullptr;
  }
  // Unlocked before stopping: stop waits for the mainloop thread, which needs the lock to finish.
  pa_threaded_mainloop_unlock(impl_->ml);
  pa_threaded_mainloop_stop(impl_->ml);
  pa_threaded_mainloop_free(impl_->ml);
}

std::unique_ptr<ConsentKey> PulseConsentStore::open_root() {
  auto tree = std::make_shared<Tree>();
  {
    std::lock_guard lock(impl_->m);
    tree->programs = impl_->programs;
  }
  return std::make_unique<RootKey>(std::move(tree));
}

// Leaves an earlier signal in place, so a change not yet taken ends the next wait at once.
bool PulseConsentStore::arm_change_notification() {
  std::lock_guard lock(impl_->m);
  impl_->armed = true;
  return true;
}

ConsentWait PulseConsentStore::wait_for_change(std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->m);
  impl_->cv.wait_for(lock, timeout, [&] { return impl_->signalled || impl_->interrupted; });
  // Checked first and never reset: after interrupt, each wait returns at once, even with a change
  // pending.
  if (impl_->interrupted) return ConsentWait::interrupted;
  if (!impl_->signalled) return ConsentWait::timed_out;
  impl_->signalled = false;
  return ConsentWait::changed;
}

void PulseConsentStore::interrupt() {
  {
    std::lock_guard lock(impl_->m);
    impl_->interrupted = true;
  }
  impl_->cv.notify_all();
}

bool PulseConsentStore::connected() const {
  std::lock_guard lock(impl_->m);
  return impl_->is_connected;
}

}  // namespace talvoro::platform
