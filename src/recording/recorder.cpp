/*
 * Runs one meeting recording at a time, from the request through capture to the queued upload. An
 * asynchronous start asks the backend for plan, meeting and live session, then a blocking start
 * opens the streams, writes the index entry, opens the file and launches the capture thread. The
 * finish takes the running recording out of its slot, stops and joins that thread, and completes
 * the index entry. The lifecycle lock keeps the blocking start and the finish apart; the slot lock
 * guards the running recording and the state lock the snapshot shown to the user, and those two
 * are taken one after the other, not nested.
 */
#include "src/recording/recorder.h"

#include "core/src/audio/ogg_duration.h"

#include "base/threads.h"

#include <array>
#include <cstdio>

#include "core/src/audio/encoder.h"
#include "core/src/base/ids.h"
#include "core/src/base/random_bytes.h"
#include "core/src/base/time_format.h"
#include "core/src/base/unicode.h"
#include "src/recording/capture_threads.h"
#include "src/shell/event_emitter.h"

namespace talvoro {

// --- selection rules ---

const RecordingMeeting* find_detected_meeting(const std::optional<std::string>& appid,
                                              const std::vector<RecordingMeeting>& meetings) {
  // The result points into the caller's vector and is valid only as long as that vector is
  // unchanged. An id may name either the meeting or its app; with several matches the first in the
  // list wins.
  if (!appid) return nullptr;
  for (const auto& m : meetings) {
    if (m.id == *appid || m.app_id == *appid) return &m;
  }
  return nullptr;
}

// An appid that matches nothing is treated like a missing one: the first detected meeting is
// taken. Null comes back only when the list is empty.
const RecordingMeeting* choose_meeting(const std::optional<std::string>& appid,
                                       const std::vector<RecordingMeeting>& meetings) {
  if (const auto* m = find_detected_meeting(appid, meetings)) return m;
  return meetings.empty() ? nullptr : &meetings.front();
}

// Trimming only decides whether the title counts as blank; a title that is kept is returned with
// its outer spaces. "   " with a meeting named "A" gives "Rapat A".
std::string recording_title(const std::optional<std::string>& title, const RecordingMeeting* meeting) {
  if (title && !unicode::trim(*title).empty()) return *title;
  if (meeting) return "Rapat " + meeting->nama;
  return "Rapat tanpa judul";
}

bool is_browser_source(const RecordingMeeting* meeting) {
  if (!meeting) return false;
  if (meeting->sumber_jenis == "peramban") return true;
  const auto& p = meeting->platform;
  return p && (*p == "google-meet" || *p == "browser" || *p == "meet");
}

// The second field of the result marks a fallback, not just the whole-PC source. With the setting
// aplikasi and a pid but no working process loopback it is true; with no pid, or with the setting
// suara_pc, the source is suara_pc as well but the flag stays false.
ParticipantSource choose_participant_source(PesertaSumber setting, std::optional<std::uint32_t> pid,
                                            bool process_loopback_works) {
  if (setting == PesertaSumber::aplikasi && pid) {
    if (process_loopback_works) return {PesertaSumber::aplikasi, false};
    return {PesertaSumber::suara_pc, true};
  }
  return {PesertaSumber::suara_pc, false};
}

// The time is cut to whole seconds and each random byte becomes two hex digits, so two recordings
// of the same second still differ. 1700000000123 with the bytes 0a ff 00 01 02 03 gives
// "rec-1700000000-0aff00010203".
std::string make_recording_id(std::int64_t epoch_ms, std::span<const std::uint8_t, 6> random) {
  std::string id = "rec-" + std::to_string(epoch_ms / 1000) + "-";
  // Two digits and the terminating zero that snprintf writes.
  char hex[3];
  for (auto b : random) {
    std::snprintf(hex, sizeof hex, "%02x", b);
    id += hex;
  }
  return id;
}

// A field that is missing or of the wrong type counts as not given; a string that is present but
// out of bounds refuses the whole request. So "live": "yes" is ignored, while an empty appid is an
// error.
AppResult<StartRequest> parse_start_request(const Json& args) {
  StartRequest r;
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  r.appid = text("appid");
  r.title = text("title");
  if (auto it = args.find("live"); it != args.end() && it->is_boolean()) r.live = it->get<bool>();
  // The appid is limited in bytes, the title in code points, so a title of 200 accented letters
  // passes although it takes more than 200 bytes. An empty title passes too, and recording_title
  // replaces it later.
  const bool bad_appid = r.appid && (r.appid->empty() || r.appid->size() > 64 || has_non_id_char(*r.appid));
  const bool bad_title = r.title && unicode::code_point_count(*r.title) > 200;
  if (bad_appid || bad_title) return fail(app_error_default(AppErrorCode::invalid_input));
  return r;
}

// The output is moved into the encoder, which from then on owns it. Either step can fail, and its
// error is passed on unchanged.
Result<std::unique_ptr<audio::EncoderSink>> open_ogg_opus_encoder(FileSystem& files, const fs::path& path) {
  auto out = audio::open_encoder_output(files, path);
  if (!out) return fail(out.error());
  auto enc = audio::OggOpusEncoder::create(std::move(*out));
  if (!enc) return fail(enc.error());
  return std::unique_ptr<audio::EncoderSink>(std::move(*enc));
}

// --- the running recording ---

struct Recorder::Active {
  std::string id;
  std::optional<std::string> kunci;
  RunningTime time;
  // Shared with the capture thread through its arguments: pause, resume and finish set these flags
  // and the thread receives the same objects.
  std::shared_ptr<std::atomic<bool>> stop_flag;
  std::shared_ptr<std::atomic<bool>> paused_flag;
  std::thread thread;
  // Written by the capture thread as its last act and read by the finish after the join, which is
  // what orders the two accesses; there is no lock for it.
  std::shared_ptr<audio::RecordingOutcome> outcome;
};

// "audio:level" of a recording: the participants' source is read from the
// cell with the cell locked while the event goes out, then the permission.
class Recorder::LevelEvents final : public audio::LevelSink {
 public:
  LevelEvents(EventSink& events, MicPermissionCell& permission, std::shared_ptr<audio::PesertaSumberCell> cell)
      : events_(events), permission_(permission), cell_(std::move(cell)) {}
  void emit_level(float anda, float peserta) override {
    cell_->with([&](PesertaSumber s) {
      events_.emit_all("audio:level", audio_level_payload(anda, peserta, s == PesertaSumber::suara_pc,
                                                          mic_permission_text(permission_.get())));
    });
  }

 private:
  EventSink& events_;
  MicPermissionCell& permission_;
  std::shared_ptr<audio::PesertaSumberCell> cell_;
};

// The recording as live transcription sees it.
class Recorder::LiveSide final : public LiveRecording {
 public:
  explicit LiveSide(Recorder& r) : r_(r) {}
  Status recording_status() override {
    const RecordingStateSnapshot s = r_.recording_status();
    Status out;
    // A paused recording counts as running here, since anything but idle does.
    out.running = s.status != RecordingStatus::idle;
    out.seconds = out.running ? s.durasi_detik : 0;
    out.title = s.judul;
    out.platform = s.platform;
    return out;
  }
  void set_recording_links(const std::string& id, const std::optional<std::string>& owner,
                           const std::optional<std::string>& meeting_id,
                           const std::optional<std::string>& live_session_id) override {
    auto index = r_.d_.index.lock();
    (void)index->set_recording_links(id, owner, meeting_id, live_session_id);
  }
  rt::TaskHandle spawn_finish() override { return r_.spawn_finish(); }

 private:
  Recorder& r_;
};

namespace {

// A start that resumes after the quit closed the recorder ends right at the
// reply, as a cancelled wait does: the modules it would tell are shut down.
rt::Task<AppResult<JsonFetch>> get_unless_closed(const RecorderBackend& b, const std::atomic<bool>& closed,
                                                 std::string path) {
  auto reply = co_await b.get(std::move(path));
  // Checked after the reply rather than before the request, because the quit may come while the
  // request is waiting. The throw unwinds the coroutines of the start, so none of their later
  // steps run on this reply.
  if (closed.load()) rt::throw_cancelled();
  co_return reply;
}

rt::Task<AppResult<JsonReply>> post_unless_closed(const RecorderBackend& b, const std::atomic<bool>& closed,
                                                  std::string path, Json body) {
  auto reply = co_await b.post(std::move(path), std::move(body));
  if (closed.load()) rt::throw_cancelled();
  co_return reply;
}

}  // namespace

Recorder::Recorder(RecorderDeps deps)
    : d_(std::move(deps)),
      start_backend_(d_.backend),
      loopback_(d_.audio, d_.probe_bound),
      devices_(AudioDevicesDeps{d_.audio, d_.runtime.time(), d_.events, d_.permission, loopback_,
                                d_.mic_permission_status}) {
  // Only a call that exists is wrapped. Wrapping an empty one would make tests such as `if
  // (b.get)` see a function where there is none. The wrappers call d_.backend, not start_backend_,
  // so they do not call themselves.
  if (d_.backend.get) {
    start_backend_.get = [this](std::string path) { return get_unless_closed(d_.backend, closed_, std::move(path)); };
  }
  if (d_.backend.post) {
    start_backend_.post = [this](std::string path, Json body) {
      return post_unless_closed(d_.backend, closed_, std::move(path), std::move(body));
    };
  }
  live_side_ = std::make_unique<LiveSide>(*this);
  d_.live.set_recording(live_side_.get());
}

// The finish comes first because it still calls finish_live on the live controller; only then is
// the pointer to live_side_, which this object owns, taken back.
Recorder::~Recorder() {
  (void)finish_recording();
  d_.live.set_recording(nullptr);
}

void Recorder::shut_down() {
  // Set before the finish takes the lifecycle lock: a blocking start that
  // holds it now is finished right after, one that comes later refuses.
  closed_.store(true);
  devices_.stop_level_monitor();
  (void)finish_recording();
  // The sound platform and the state the test and tone threads read go soon
  // after the quit; a tone still playing ends within its own bound.
  (void)devices_.wait_idle(kDeviceThreadsQuitBound);
}


// The probe, when one is set, takes precedence over the permission stored in the cell.
MicPermission Recorder::mic_permission_status() {
  return d_.mic_permission_status ? d_.mic_permission_status() : d_.permission.get();
}

void Recorder::emit_state(const RecordingStateSnapshot& s) {
  d_.events.emit_all("recording:state", serialize_recording_state(s));
}

std::uint64_t Recorder::running_seconds() {
  std::lock_guard lock(slot_m_);
  return slot_ ? slot_->time.seconds(d_.runtime.time().now()) : 0;
}

bool Recorder::is_recording() {
  std::lock_guard lock(slot_m_);
  return slot_ != nullptr;
}

std::optional<std::string> Recorder::recorder_kunci() {
  std::lock_guard lock(slot_m_);
  return slot_ ? slot_->kunci : std::nullopt;
}

// The length in the stored snapshot dates from the last change of state, so for a recording that
// is not idle it is worked out anew from the slot. State and slot are read under separate locks,
// and between the two the slot can be empty: a start has set the state but not yet the slot, or a
// finish has already taken it. The stored length then stands.
RecordingStateSnapshot Recorder::recording_status() {
  RecordingStateSnapshot copy;
  {
    std::lock_guard lock(state_m_);
    copy = state_;
  }
  if (copy.status != RecordingStatus::idle) {
    std::lock_guard lock(slot_m_);
    if (slot_) copy.durasi_detik = slot_->time.seconds(d_.runtime.time().now());
  }
  return copy;
}

// Pausing twice is harmless to the count: the second call still answers and emits the paused
// state, but leaves the running time alone.
AppResult<RecordingStateSnapshot> Recorder::pause() {
  std::uint64_t seconds = 0;
  {
    std::lock_guard lock(slot_m_);
    if (!slot_) return fail(AppErrorCode::invalid_input, "Tidak ada rekaman berjalan.");
    const auto now = d_.runtime.time().now();
    // The exchange returns the former value, so the time is paused only on the change from running
    // to paused. Flag and time change under the same lock, which keeps them in step when pause and
    // resume are called from different threads.
    if (!slot_->paused_flag->exchange(true)) slot_->time.pause(now);
    seconds = slot_->time.seconds(now);
  }
  RecordingStateSnapshot copy;
  {
    std::lock_guard lock(state_m_);
    state_.status = RecordingStatus::paused;
    state_.durasi_detik = seconds;
    copy = state_;
  }
  // The state lock is released before the live controller and the event sink are called, so
  // neither runs while it is held.
  d_.live.set_paused(true);
  emit_state(copy);
  return copy;
}

// Mirrors pause: the clock resumes only if the flag was really set, and a resume without a pause
// merely reports the current state again.
AppResult<RecordingStateSnapshot> Recorder::resume() {
  std::uint64_t seconds = 0;
  {
    std::lock_guard lock(slot_m_);
    if (!slot_) return fail(AppErrorCode::invalid_input, "Tidak ada rekaman berjalan.");
    const auto now = d_.runtime.time().now();
    if (slot_->paused_flag->exchange(false)) slot_->time.resume(now);
    seconds = slot_->time.seconds(now);
  }
  RecordingStateSnapshot copy;
  {
    std::lock_guard lock(state_m_);
    state_.status = RecordingStatus::recording;
    state_.durasi_detik = seconds;
    copy = state_;
  }
  d_.live.set_paused(false);
  emit_state(copy);
  return copy;
}

// Called from the capture side by way of on_loopback_status when the participants' source becomes
// known or changes. It must not take the lifecycle lock: the finish holds that lock while it joins
// the capture thread.
void Recorder::set_loopback_status(const std::string& id, audio::PesertaSumberCell& cell, PesertaSumber source,
                                   bool fallback) {
  // The cell is set before the checks below, so the level events follow the new source even when
  // the snapshot has nothing to change.
  cell.set(source);
  RecordingStateSnapshot copy;
  {
    std::lock_guard lock(state_m_);
    // A late report must not alter a snapshot that has gone idle or belongs to another recording.
    if (state_.status == RecordingStatus::idle || state_.id != id) return;
    // An unchanged report ends here, which spares an index write and a state event.
    if (state_.peserta_sumber == source && state_.jatuh_ke_suara_pc == fallback) return;
    state_.peserta_sumber = source;
    state_.jatuh_ke_suara_pc = fallback;
    copy = state_;
  }
  {
    auto index = d_.index.lock();
    // The fallback flag is not part of this comparison: a change of that flag alone updates the
    // snapshot and emits it, but does not write the index.
    if (auto* e = index->find(id); e && e->peserta_sumber != source) {
      e->peserta_sumber = source;
      (void)save_recordings_index(*index);
    }
  }
  emit_state(copy);
}

// --- the blocking start ---

// What the start takes from the settings and the detected meeting.
struct Recorder::StartChoice {
  Pengaturan settings;
  std::optional<std::uint32_t> pid;
  std::optional<std::string> platform;
  std::optional<std::string> kunci;
  std::optional<std::string> aplikasi_id;
  std::string title;
  // Follows the setting alone, whereas `source` also weighs the pid and the loopback support. With
  // the setting aplikasi and no pid, whole_pc is false though source says suara_pc.
  bool whole_pc = false;
  ParticipantSource source;
  bool browser = false;
};

// The first failing check decides the error the user sees: signed out comes before already
// recording, and that before a refused microphone. On success the id of the user who will own the
// recording is returned.
AppResult<std::string> Recorder::check_start_allowed() {
  auto user = d_.current_user_id ? d_.current_user_id() : std::nullopt;
  if (!user) return fail(app_error_default(AppErrorCode::unauthorized));
  if (is_recording()) return fail(app_error_default(AppErrorCode::already_recording));
  if (mic_permission_status() == MicPermission::ditolak) return fail(app_error_default(AppErrorCode::mic_denied));
  return *user;
}

// `meetings` is local and the chosen meeting points into it, so what the start needs later is
// copied into the result.
Recorder::StartChoice Recorder::choose_what_to_record(const StartRequest& request) {
  StartChoice c;
  c.settings = d_.settings ? d_.settings() : Pengaturan{};
  const auto meetings = d_.detected_meetings ? d_.detected_meetings() : std::vector<RecordingMeeting>{};
  const RecordingMeeting* meeting = choose_meeting(request.appid, meetings);
  if (meeting) {
    c.pid = meeting->pid_rekam;
    c.platform = meeting->platform;
    c.kunci = meeting->kunci;
  }
  c.title = recording_title(request.title, meeting);
  // The requested appid is kept as given, even when it matched no detected meeting and another one
  // was chosen for the title and the pid.
  c.aplikasi_id = request.appid ? request.appid
                  : meeting     ? std::optional<std::string>(meeting->app_id)
                                : std::nullopt;
  c.whole_pc = c.settings.sumber_peserta == PesertaSumber::suara_pc;
  c.source = choose_participant_source(c.settings.sumber_peserta, c.pid, loopback_.supported());
  c.browser = is_browser_source(meeting);
  return c;
}

std::string Recorder::new_recording_id() {
  std::array<std::uint8_t, 6> random{};
  if (d_.random) {
    d_.random(random);
  } else {
    os_random_bytes(random);
  }
  return make_recording_id(d_.runtime.time().now_epoch_ms(), random);
}

// Enters the recording in the index before there is a file or a thread. On failure no entry is
// left behind, so the caller has nothing to undo; once this has succeeded, a later failure of the
// start must call remove_index_entry.
AppResult<fs::path> Recorder::add_index_entry(const std::string& id, const StartChoice& c, std::int64_t mulai_ms,
                                              const std::string& user, const LiveStartPlan& plan) {
  auto index = d_.index.lock();
  auto path = index->recording_file_path(id);
  if (!path) return fail(AppErrorCode::server, "Gagal menyiapkan berkas rekaman lokal.");
  EntriRekaman e;
  e.id = id;
  e.berkas = id + ".ogg";
  e.judul = c.title;
  e.aplikasi_id = c.aplikasi_id;
  e.platform = c.platform;
  e.peserta_sumber = c.source.peserta_sumber;
  e.mulai_ms = mulai_ms;
  e.status = StatusRekaman::merekam;
  e.berkas_ada = true;
  // From here the entry is in memory, and the error path below has to take it out again.
  index->entries().push_back(e);
  if (!save_recordings_index(*index).ok()) {
    // Not left in memory either: a later save must not write a recording
    // that never started.
    std::erase_if(index->entries(), [&](const EntriRekaman& x) { return x.id == id; });
    return fail(AppErrorCode::server, "Gagal menyiapkan berkas rekaman lokal.");
  }
  (void)index->set_recording_links(id, user, plan.meeting_id, plan.live_session_id);
  return *path;
}

void Recorder::remove_index_entry(const std::string& id) {
  auto index = d_.index.lock();
  (void)index->remove_recording(id);
}

// A folder that cannot be made and an encoder that cannot be opened give the same message; the
// underlying error is not passed on. An encoder opener from the dependencies replaces the Ogg Opus
// one.
AppResult<std::unique_ptr<audio::EncoderSink>> Recorder::open_recording_file(const fs::path& path) {
  if (d_.files.create_dirs(path.parent_path()).ok()) {
    auto enc = d_.open_encoder ? d_.open_encoder(path) : open_ogg_opus_encoder(d_.files, path);
    if (enc) return std::move(*enc);
  }
  return fail(AppErrorCode::server, "Gagal membuka berkas audio lokal.");
}

// Audio, time and live go in as plain pointers into the dependencies, so the thread must be joined
// before the recorder goes away; the destructor does that through finish_recording. The flags and
// the cell are shared and do not depend on the recording staying in its slot.
audio::RecordingThreadArgs Recorder::capture_args(const Active& active, const StartChoice& c,
                                                  std::unique_ptr<audio::EncoderSink> encoder,
                                                  std::shared_ptr<audio::PesertaSumberCell> cell) {
  audio::RecordingThreadArgs args;
  args.audio = &d_.audio;
  args.time = &d_.runtime.time();
  args.recording_id = active.id;
  args.encoder = std::move(encoder);
  args.mik_id = c.settings.mik_id;
  args.pid = c.pid;
  args.whole_pc = c.whole_pc;
  args.peserta_cell = cell;
  args.stop = active.stop_flag;
  args.paused = active.paused_flag;
  args.live = &d_.live;
  args.pass_interval = d_.pass_interval;
  args.reopen_interval = d_.reopen_interval;
  // Id and cell are captured by value: the callback is used by the thread long after this function
  // and its references are gone.
  args.on_loopback_status = [this, id = active.id, cell](PesertaSumber s, bool fallback) {
    set_loopback_status(id, *cell, s, fallback);
  };
  args.on_stream_lost = [this, id = active.id](audio::LostStream which, bool other_missing) {
    tell_stream_lost(id, which, other_missing);
  };
  return args;
}

void Recorder::set_recording_state(const std::string& id, const StartChoice& c, std::int64_t mulai_ms) {
  RecordingStateSnapshot snap;
  snap.status = RecordingStatus::recording;
  snap.id = id;
  snap.judul = c.title;
  snap.aplikasi_id = c.aplikasi_id;
  snap.platform = c.platform;
  snap.peserta_sumber = c.source.peserta_sumber;
  snap.jatuh_ke_suara_pc = c.source.jatuh_ke_suara_pc;
  snap.started_at = format_iso8601_ms(mulai_ms);
  snap.durasi_detik = 0;
  // The snapshot is filled in before the lock is taken, so readers see either the old record or
  // the complete new one.
  std::lock_guard lock(state_m_);
  state_ = snap;
}

// Expects set_recording_state to have run. If the system refuses a thread, std::thread throws
// system_error; the snapshot is then put back to idle and false returned, while the index entry is
// left for the caller to remove.
bool Recorder::start_capture_thread(Active& active, audio::RecordingThreadArgs args,
                                    std::shared_ptr<audio::PesertaSumberCell> cell) {
  try {
    auto level = std::make_shared<LevelEvents>(d_.events, d_.permission, std::move(cell));
    // The lambda owns the level sink as well as the arguments. args.level is a bare pointer, and
    // it is the captured `level` that keeps its target alive until the pipeline returns.
    active.thread = std::thread([args = std::move(args), level, outcome = active.outcome,
                                 name = "talvoro-rekam-" + active.id]() mutable {
      name_this_thread(name);
      args.level = level.get();
      *outcome = audio::capture_pipeline_thread(std::move(args));
    });
    return true;
  } catch (const std::system_error&) {
    std::lock_guard lock(state_m_);
    state_ = idle_recording_state();
    return false;
  }
}

void Recorder::show_the_recording() {
  if (d_.shell.clear_stop_suggestion) d_.shell.clear_stop_suggestion();
  if (d_.shell.clear_pill_state) d_.shell.clear_pill_state();
  if (d_.shell.hide_pill) d_.shell.hide_pill();
  if (d_.shell.set_tray_recording) d_.shell.set_tray_recording(true);
  if (d_.shell.show_live_panel) d_.shell.show_live_panel();
}

// Makes the recording in an order in which each failure has little to undo: checks and streams
// first, then the index entry, the file and the thread. It returns with the recording in the slot
// and its state emitted, or with an error and no entry in the index. It blocks on files and
// devices, so the asynchronous start runs it through run_blocking.
AppResult<RecordingStateSnapshot> Recorder::start_recording_blocking(const StartRequest& request,
                                                                     const LiveStartPlan& plan) {
  if (closed()) return fail(AppErrorCode::server, kStartFailedText);
  auto user = check_start_allowed();
  if (!user) return fail(user.error());
  // The microphone test is told to stop before the recording opens its own streams.
  devices_.stop_level_monitor();
  const StartChoice choice = choose_what_to_record(request);
  const std::string id = new_recording_id();
  const std::int64_t mulai_ms = d_.runtime.time().now_epoch_ms();

  // Nothing of the recording is created unless some sound can be captured.
  audio::CaptureStreams streams = audio::open_capture_streams(d_.audio, choice.settings.mik_id, choice.pid,
                                                              choice.whole_pc);
  if (!streams.any()) return fail(AppErrorCode::server, kNoCaptureText);

  // From the index entry on, no finish may run in between.
  std::lock_guard lifecycle(lifecycle_m_);
  // Asked again under the lock. shut_down sets closed_ before its finish takes this lock, so
  // either this check sees the quit, or that finish waits here and then finds the new recording in
  // the slot.
  if (closed()) return fail(AppErrorCode::server, kStartFailedText);
  auto path = add_index_entry(id, choice, mulai_ms, *user, plan);
  if (!path) return fail(path.error());
  auto encoder = open_recording_file(*path);
  if (!encoder) {
    // The entry has been written already; without this the index would keep a recording marked as
    // running that has no file.
    remove_index_entry(id);
    return fail(encoder.error());
  }

  auto active = std::make_unique<Active>();
  active->id = id;
  active->kunci = choice.kunci;
  active->stop_flag = std::make_shared<std::atomic<bool>>(false);
  active->paused_flag = std::make_shared<std::atomic<bool>>(false);
  active->outcome = std::make_shared<audio::RecordingOutcome>();
  // One cell is shared by three users: the capture arguments, the level events, and the callback
  // that records a change of source.
  auto cell = std::make_shared<audio::PesertaSumberCell>(choice.source.peserta_sumber);
  auto args = capture_args(*active, choice, std::move(*encoder), cell);
  args.streams = std::move(streams);
  // Before the thread starts: the participants' capture reports its source
  // into this record as soon as it knows it.
  set_recording_state(id, choice, mulai_ms);
  if (!start_capture_thread(*active, std::move(args), cell)) {
    remove_index_entry(id);
    return fail(AppErrorCode::server, kStartFailedText);
  }

  // The running time starts once the thread has been launched, so opening devices and files is not
  // counted in the length.
  active->time.running_since = d_.runtime.time().now();
  {
    std::lock_guard lock(slot_m_);
    // From here is_recording() is true and pause and resume find the recording. A finish still has
    // to wait until this function lets go of the lifecycle lock.
    slot_ = std::move(active);
  }
  // The live session is installed under the lifecycle lock too, so a finish that is waiting will
  // find it in place when it calls finish_live.
  d_.live.install_live_session(id, plan, choice.browser, choice.settings.ingatkan_peserta);
  show_the_recording();
  // The capture may have reported its source already; the event carries the
  // stored record as it is now.
  RecordingStateSnapshot snap;
  {
    std::lock_guard lock(state_m_);
    snap = state_;
  }
  emit_state(snap);
  return snap;
}

// A stream that ended mid-recording and is still missing a few seconds later
// (a sound server that restarts is back sooner): the user hears of it once,
// and the recording goes on with the other stream (the lost one is silence
// until it comes back), or, with the other missing too, on without sound
// until a device is back.
void Recorder::tell_stream_lost(const std::string& id, audio::LostStream which, bool other_missing) {
  const bool mic = which == audio::LostStream::mic;
  std::string_view title = mic ? "Mikrofon terputus" : "Suara peserta terputus";
  std::string_view body = mic ? "Mikrofon berhenti mengirim suara. Perekaman berlanjut dengan suara peserta."
                              : "Suara peserta berhenti tertangkap. Perekaman berlanjut dengan mikrofon.";
  std::string_view sumber = mic ? "mikrofon" : "peserta";
  // With both streams missing it no longer matters which one was lost: title, text and sumber are
  // all replaced, so "mikrofon" or "peserta" becomes "keduanya".
  if (other_missing) {
    title = "Suara rekaman terputus";
    body = "Mikrofon dan suara peserta tidak tertangkap. Perekaman tetap berjalan; suara terekam lagi begitu "
           "perangkat tersambung kembali.";
    sumber = "keduanya";
  }
  Json payload = Json::object();
  payload["id"] = id;
  payload["sumber"] = sumber;
  payload["pesan"] = body;
  d_.events.emit_all(kStreamLostEvent, payload.dump());
  if (d_.shell.notify) d_.shell.notify(title, body);
}

// --- the finish ---

// The audio the finished file holds: a capture that delivered nothing for a
// while is not counted as recorded time.
std::optional<std::uint64_t> Recorder::written_seconds(const std::string& id, const RecordingsIndex& index) {
  // Reads the whole file into memory. Nullopt means the path, the reading or the duration failed,
  // and the finish then stores a length of 0.
  auto path = index.recording_file_path(id);
  if (!path) return std::nullopt;
  auto text = d_.files.read_file(*path);
  if (!text) return std::nullopt;
  return audio::ogg_opus_duration_seconds(*text);
}

AppResult<std::optional<EntriRekaman>> Recorder::finish_recording() {
  // Read before the lifecycle lock: a finish that then waits for a blocking
  // start finds its recording in the slot; one that finds the slot empty
  // stops the start that was under way when it was asked, never a later one.
  const std::uint64_t start_under_way = d_.start_in_progress.load() ? start_number_.load() : 0;
  std::lock_guard lifecycle(lifecycle_m_);
  std::unique_ptr<Active> active;
  {
    std::lock_guard lock(slot_m_);
    // Moving the pointer out empties the slot, so of two finishes one gets the recording and the
    // other takes the branch for an empty slot. From here is_recording() is false, although the
    // thread is still running.
    active = std::move(slot_);
  }
  if (!active) {
    // Start numbers begin at 1, so 0 can mean that no start was under way. If start 5 was waiting
    // on the backend, 5 is stored here; start 5 compares it with its own number once it has
    // succeeded and ends the recording, while start 6 would not match.
    if (start_under_way != 0) stop_asked_during_start_.store(start_under_way);
    return std::optional<EntriRekaman>{};
  }
  // Neither the slot, the state nor the index lock is held from here to the join: the thread may
  // still report its source through set_loopback_status, which takes the state and index locks,
  // and the join would wait on it forever.
  active->stop_flag->store(true);
  // Taken before the join, so the time the thread needs to drain and complete the file is not
  // added.
  const std::uint64_t durasi = active->time.seconds(d_.runtime.time().now());
  // The thread drains, encodes and completes the file before it ends.
  if (active->thread.joinable()) active->thread.join();
  const std::optional<Error> write_error = active->outcome->write_error;
  // Live gets the running time, without pauses, whereas the index entry below gets the length
  // found in the file itself.
  const auto live = d_.live.finish_live(durasi);

  std::optional<EntriRekaman> entry;
  bool index_saved = true;
  {
    auto index = d_.index.lock();
    const std::int64_t now = d_.runtime.time().now_epoch_ms();
    auto path = index->recording_file_path(active->id);
    if (auto* e = index->find(active->id)) {
      std::uint64_t size = 0;
      if (path) {
        // If the path or the size cannot be had, the size stays 0; berkas_ada is then false and
        // the recording is not queued for upload.
        if (auto s = d_.files.file_size(*path)) size = *s;
      }
      e->status = StatusRekaman::selesai;
      e->selesai_ms = now;
      e->durasi_detik = written_seconds(active->id, *index).value_or(0);
      e->ukuran_byte = size;
      e->berkas_ada = size != 0;
      // Copied, because the pointer is into the index and is not to be used once the index lock is
      // released at the end of this block.
      entry = *e;
      index_saved = save_recordings_index(*index).ok();
    }
  }
  // Queued from the entry in memory even when the index was not saved,
  // so the recording is uploaded all the same.
  if (entry && entry->berkas_ada) {
    const auto user = d_.current_user_id ? d_.current_user_id() : std::nullopt;
    const std::int64_t now = d_.runtime.time().now_epoch_ms();
    {
      // The inner block releases the queue before emit_upload_changed is handed it and before the
      // uploader is woken.
      auto queue = d_.queue.lock();
      queue->enqueue_recording_upload(*entry, live.meeting_id, live.live_session_id, user, now);
    }
    emit_upload_changed(d_.events, d_.queue, user);
    d_.upload_wakeup.notify();
  }
  // The shell goes back to idle in every case.
  const RecordingStateSnapshot idle = idle_recording_state();
  {
    std::lock_guard lock(state_m_);
    state_ = idle;
  }
  if (d_.shell.clear_pill_state) d_.shell.clear_pill_state();
  if (d_.shell.hide_pill) d_.shell.hide_pill();
  if (d_.shell.set_tray_recording) d_.shell.set_tray_recording(false);
  emit_state(idle);
  // The errors come last, after the queueing and the return to idle, so a failed save costs
  // neither. When both went wrong, the index error is the one reported.
  if (!index_saved) return fail(AppErrorCode::server, "Gagal menyimpan indeks rekaman.");
  if (write_error) {
    // The file holds the audio up to the failure and is uploaded as it is,
    // but it is no complete recording.
    return fail(AppErrorCode::server, "Rekaman tidak tersimpan utuh: sebagian audio gagal ditulis ke disk.");
  }
  return entry;
}

// The finish waits for the capture thread to end, so it is sent through run_blocking instead of
// holding up the coroutine's thread. Whatever is thrown on the way becomes the general stop error.
rt::Task<AppResult<std::optional<EntriRekaman>>> Recorder::recording_stop() {
  try {
    co_return co_await d_.runtime.run_blocking([this] { return finish_recording(); });
  } catch (...) {
    co_return fail(AppErrorCode::server, kStopFailedText);
  }
}

namespace {
// For a finish nobody waits for: the result is dropped and an exception is swallowed here, so
// neither leaves the spawned task.
rt::Task<void> finish_and_drop(Recorder* r) {
  try {
    (void)co_await r->recording_stop();
  } catch (...) {
  }
}
}  // namespace

rt::TaskHandle Recorder::spawn_finish() { return d_.runtime.spawn(finish_and_drop(this)); }

// --- the asynchronous start ---

namespace {

// Walks nested objects by key and gives null as soon as a step is missing or is not an object, so
// callers need no check for each level. The result points into `v` and is valid only while `v`
// lives.
const Json* at(const Json& v, std::initializer_list<const char*> path) {
  const Json* cur = &v;
  for (const char* key : path) {
    if (!cur->is_object()) return nullptr;
    auto it = cur->find(key);
    if (it == cur->end()) return nullptr;
    cur = &*it;
  }
  return cur;
}

// An empty optional means the backend did not say, which is not a refusal: a missing can_record
// lets the start go on, while false ends it.
struct PlanFigures {
  std::optional<bool> can_record;
  std::optional<std::uint64_t> max_meeting_seconds;
  bool live_available = false;
  std::optional<LiveUnavailableReason> reason;
  std::string plan_name = "gratis";
  std::optional<std::uint64_t> quota_seconds;
  double quota_multiplier = 1.0;
};

PlanFigures read_plan(const Json& me) {
  PlanFigures f;
  if (auto* v = at(me, {"quota", "can_record"})) f.can_record = json_read::as_bool(*v);
  if (auto* v = at(me, {"quota", "max_meeting_seconds"})) f.max_meeting_seconds = json_read::as_u64(*v);
  if (auto* v = at(me, {"live_available"})) f.live_available = json_read::as_bool(*v).value_or(false);
  if (auto* v = at(me, {"live_unavailable_reason"})) {
    if (auto t = json_read::as_string(*v)) f.reason = parse_live_unavailable_reason(*t);
  }
  if (auto* v = at(me, {"plan", "name"})) {
    if (auto t = json_read::as_string(*v)) f.plan_name = *t;
  }
  if (auto* v = at(me, {"quota", "minutes_remaining"})) {
    if (auto m = json_read::as_u64(*v)) {
      // Minutes become seconds, held at the maximum when the product would not fit: 30 gives 1800,
      // and anything above UINT64_MAX / 60 gives UINT64_MAX rather than a small wrapped number.
      f.quota_seconds = *m > UINT64_MAX / 60 ? UINT64_MAX : *m * 60;
    }
  }
  if (auto* v = at(me, {"live", "quota_multiplier"})) {
    if (auto x = json_read::as_f64(*v)) f.quota_multiplier = *x;
  }
  return f;
}

// Sets both fields together, so a reason copied earlier from the profile does not linger beside a
// status it does not belong to.
void set_live(LiveStartPlan& p, LiveStatus status, std::optional<LiveUnavailableReason> reason) {
  p.live_status = status;
  p.live_unavailable_reason = reason;
}

}  // namespace

namespace {

// A refused sign-in ends the start after the one-time expired notice.
AppError session_ended(const RecorderBackend& b, AppError e) {
  if (b.session_expired) b.session_expired();
  return e;
}

// The profile's plan and quota; none when the backend gave no figures (it
// could not be reached, or the cached copy is current), so the start goes on
// on the plan's defaults.
rt::Task<AppResult<std::optional<PlanFigures>>> read_plan_and_quota(const RecorderBackend& b) {
  // Starts out as an offline error, so a backend without a getter takes the same path as one that
  // could not be reached.
  AppResult<JsonFetch> me = fail(offline_error());
  if (b.get) me = co_await b.get("/api/desktop/v1/me");
  if (!me.ok()) {
    const AppError e = me.error();
    if (e.code == AppErrorCode::unauthorized) co_return fail(session_ended(b, e));
    // The network is marked offline only when a request was really made; a missing getter says
    // nothing about the connection.
    if (e.code == AppErrorCode::offline && b.set_net_online && b.get) b.set_net_online(false);
    co_return std::optional<PlanFigures>();
  }
  if (me->not_modified) co_return std::optional<PlanFigures>();
  if (b.set_net_online) b.set_net_online(true);
  const PlanFigures f = read_plan(me->value);
  // Either figure alone refuses the start: can_record given as false, or a maximum meeting length
  // given as 0. Figures that are absent refuse nothing.
  if ((f.can_record && !*f.can_record) || (f.max_meeting_seconds && *f.max_meeting_seconds == 0)) {
    co_return fail(app_error_default(AppErrorCode::quota_exceeded));
  }
  co_return f;
}

// Carries over the figures only; owner, meeting and live outcome are filled in by the later steps
// of plan_the_start.
LiveStartPlan plan_from_figures(const PlanFigures& f) {
  LiveStartPlan plan;
  plan.max_session_seconds = f.max_meeting_seconds;
  plan.quota_seconds = f.quota_seconds;
  plan.quota_multiplier = f.quota_multiplier;
  plan.live_available = f.live_available;
  plan.live_unavailable_reason = f.reason;
  return plan;
}

// Creates the backend meeting into `plan`; true when the backend could not
// be reached (the recording then starts without one).
rt::Task<AppResult<bool>> create_backend_meeting(const RecorderBackend& b, LiveStartPlan& plan,
                                                 const RecordingMeeting* meeting, std::string title) {
  Json body = Json::object();
  body["title"] = std::move(title);
  if (meeting && meeting->platform) body["platform"] = *meeting->platform;
  auto created = co_await b.post("/api/desktop/v1/meetings", std::move(body));
  if (created.ok()) {
    // A reply without a string id still counts as reached, but leaves meeting_id empty;
    // settle_live_without_session then goes local if a live session was wanted and available.
    if (auto* id = at(created->body, {"id"}); id && id->is_string()) plan.meeting_id = id->get<std::string>();
    co_return false;
  }
  const AppError e = created.error();
  if (e.code == AppErrorCode::unauthorized) co_return fail(session_ended(b, e));
  if (e.code == AppErrorCode::quota_exceeded) co_return fail(e);
  // Any other error does not stop the recording either: it goes on without a meeting id and
  // without marking the network offline.
  if (e.code != AppErrorCode::offline) co_return false;
  if (b.set_net_online) b.set_net_online(false);
  co_return true;
}

// Settles the live outcome when no live session is to be asked for; false
// when one is.
bool settle_live_without_session(LiveStartPlan& plan, const PlanFigures& f, bool live_wanted, bool meeting_offline,
                                 LiveController& live) {
  // The order of the cases matters, since the first that applies wins; a plan without live is
  // reported as such even when live was not asked for. A reason from the backend outranks the plan
  // name: without one, "gratis" or "lite" means plan_required, while with some other reason the
  // name is ignored and the case falls through to the provider check below.
  const bool plan_refuses =
      !f.live_available && ((f.reason && *f.reason == LiveUnavailableReason::plan_required) ||
                            (!f.reason && (f.plan_name == "gratis" || f.plan_name == "lite")));
  if (plan_refuses) {
    set_live(plan, LiveStatus::tanpa_live, LiveUnavailableReason::plan_required);
    plan.live_available = false;
    return true;
  }
  if (!live_wanted) {
    set_live(plan, LiveStatus::off, std::nullopt);
    plan.live_available = true;
    return true;
  }
  if (meeting_offline) {
    set_live(plan, LiveStatus::offline_local, std::nullopt);
    plan.live_available = true;
    return true;
  }
  if (!f.live_available) {
    live_unavailable_notice(plan);
    // Reported with no session id and 0 keys, since no session has been asked for at this point.
    live.live_unavailable_at_start(plan.meeting_id, std::nullopt, "provider_unavailable", 0, plan.owner);
    return true;
  }
  if (!plan.meeting_id) {
    set_live(plan, LiveStatus::offline_local, std::nullopt);
    plan.live_available = true;
    return true;
  }
  return false;
}

// Asks for the live session of the meeting; its refusals become the live
// outcome, except a refused sign-in, which ends the start.
rt::Task<AppResult<void>> open_live_session(const RecorderBackend& b, LiveStartPlan& plan, LiveController& live) {
  // Needs plan.meeting_id to be set. settle_live_without_session ensures this, as it returns false
  // only after it has found one.
  Json body = Json::object();
  body["meetingId"] = *plan.meeting_id;
  body["channels"] = Json::array({"mic", "peserta"});
  auto session = co_await b.post("/api/desktop/v1/live/sessions", std::move(body));
  // The common outcome for a session that cannot be used: the notice goes into the plan and the
  // reason, with the keys already issued, to the live controller.
  auto unavailable = [&](std::string telemetry_reason, std::optional<std::string> session_id,
                         std::uint32_t keys_issued) {
    live_unavailable_notice(plan);
    live.live_unavailable_at_start(plan.meeting_id, std::move(session_id), std::move(telemetry_reason), keys_issued,
                                   plan.owner);
  };
  if (!session.ok()) {
    const AppError e = session.error();
    switch (e.code) {
      case AppErrorCode::offline:
        set_live(plan, LiveStatus::offline_local, std::nullopt);
        if (b.set_net_online) b.set_net_online(false);
        break;
      case AppErrorCode::unauthorized:
        co_return fail(session_ended(b, e));
      case AppErrorCode::quota_exceeded:
        set_live(plan, LiveStatus::live_exhausted, std::nullopt);
        break;
      case AppErrorCode::live_not_in_plan:
        set_live(plan, LiveStatus::tanpa_live, LiveUnavailableReason::plan_required);
        plan.live_available = false;
        break;
      case AppErrorCode::live_session_active:
        set_live(plan, LiveStatus::unavailable, LiveUnavailableReason::session_active);
        plan.error_message = std::string(kLiveSessionActiveText);
        live.live_unavailable_at_start(plan.meeting_id, std::nullopt, "session_active", 0, plan.owner);
        break;
      case AppErrorCode::live_provider_unavailable:
        unavailable("provider_unavailable", std::nullopt, 0);
        break;
      case AppErrorCode::update_required:
        unavailable("provider_error", std::nullopt, 0);
        plan.error_message = e.message;
        break;
      default:
        unavailable("provider_error", std::nullopt, 0);
        break;
    }
    co_return AppResult<void>{};
  }
  const LiveSession s = parse_live_session(session->body);
  if (!s.ws_url_accepted || s.channels.empty() || !s.session_id) {
    // The backend has opened this session although it cannot be used here, so its closing is
    // scheduled; without an id there is nothing to close.
    if (s.session_id) live.schedule_live_close(*s.session_id, 0, plan.owner);
    unavailable(s.ws_url_accepted ? "provider_unavailable" : "invalid_ws_url", s.session_id, s.keys_issued);
    co_return AppResult<void>{};
  }
  set_live(plan, LiveStatus::connecting, std::nullopt);
  plan.live_session_id = s.session_id;
  plan.provider = s.provider;
  plan.channels = s.channels;
  plan.keys_issued = s.keys_issued;
  plan.max_keys_per_session = s.max_keys_per_session;
  plan.live_budget_seconds = s.max_session_seconds;
  // The multiplier given with the session replaces the one from the profile; if the session names
  // none, the profile's value stays.
  if (s.quota_multiplier) plan.quota_multiplier = *s.quota_multiplier;
  co_return AppResult<void>{};
}

}  // namespace

rt::Task<AppResult<LiveStartPlan>> Recorder::plan_the_start(const RecordingMeeting* meeting, std::string title,
                                                            bool live_wanted, std::string user) {
  // The wrapped calls are used, so a quit during any of these requests ends the plan at the reply.
  const RecorderBackend& b = start_backend_;
  auto figures = co_await read_plan_and_quota(b);
  if (!figures) co_return fail(figures.error());
  if (!*figures) {
    // Without figures no meeting is created and no live session is asked for; the plan is built
    // from the live wish alone.
    LiveStartPlan plan = plan_without_backend_figures(live_wanted);
    plan.owner = std::move(user);
    co_return plan;
  }
  const PlanFigures& f = **figures;
  LiveStartPlan plan = plan_from_figures(f);
  plan.owner = std::move(user);
  auto meeting_offline = co_await create_backend_meeting(b, plan, meeting, std::move(title));
  if (!meeting_offline) co_return fail(meeting_offline.error());
  if (settle_live_without_session(plan, f, live_wanted, *meeting_offline, d_.live)) co_return plan;
  // Reached only with a meeting id and live both wanted and available. An error here is a refused
  // sign-in; other refusals are already written into the plan as its live outcome.
  if (auto opened = co_await open_live_session(b, plan, d_.live); !opened) co_return fail(opened.error());
  co_return plan;
}

// Starts a recording from a request: it claims the single start, plans with the backend, runs the
// blocking start, and then looks again at what may have changed while it waited, namely the
// signed-in user and a stop asked for meanwhile. In both of those cases the new recording is
// finished at once.
rt::Task<AppResult<RecordingStateSnapshot>> Recorder::start_recording(StartRequest request) {
  auto gate = co_await d_.busy_gate.read();
  if (closed()) co_return fail(AppErrorCode::server, kStartFailedText);
  const auto user = d_.current_user_id ? d_.current_user_id() : std::nullopt;
  if (!user) co_return fail(app_error_default(AppErrorCode::unauthorized));
  bool expected = false;
  // Exactly one caller changes the flag from false to true; a second start that comes while the
  // first waits on the backend is refused here, before there is a recording to be found in the
  // slot.
  if (!d_.start_in_progress.compare_exchange_strong(expected, true)) {
    co_return fail(app_error_default(AppErrorCode::already_recording));
  }
  struct ClearFlag {
    std::atomic<bool>& flag;
    rt::BusyGate::ReadGuard& gate;
    // Runs on every way out, including an exception. The gate is released before the flag is
    // cleared, so once the flag shows no start under way this start no longer holds the gate.
    ~ClearFlag() {
      gate.release();
      flag.store(false);
    }
  } clear{d_.start_in_progress, gate};
  const std::uint64_t number = start_number_.fetch_add(1) + 1;
  if (is_recording()) co_return fail(app_error_default(AppErrorCode::already_recording));
  if (mic_permission_status() == MicPermission::ditolak) co_return fail(app_error_default(AppErrorCode::mic_denied));
  // Kept in the coroutine until the plan is made, because `meeting` points into it across the
  // waits.
  const auto meetings = d_.detected_meetings ? d_.detected_meetings() : std::vector<RecordingMeeting>{};
  const RecordingMeeting* meeting = choose_meeting(request.appid, meetings);
  const std::string title = recording_title(request.title, meeting);
  // The request's own wish wins, even when it is false; the setting counts only when the request
  // is silent, and without settings live is off.
  const bool live_wanted = request.live ? *request.live : (d_.settings ? d_.settings().selalu_live : false);
  auto planned = co_await plan_the_start(meeting, title, live_wanted, *user);
  if (!planned.ok()) co_return fail(planned.error());
  const LiveStartPlan plan = *planned;
  AppResult<RecordingStateSnapshot> started = fail(AppErrorCode::server, kStartFailedText);
  try {
    // Request and plan are captured by reference, which holds because this coroutine is suspended,
    // with both in its frame, until the blocking call is done.
    started = co_await d_.runtime.run_blocking([this, &request, &plan] { return start_recording_blocking(request, plan); });
  } catch (...) {
    started = fail(AppErrorCode::server, kStartFailedText);
  }
  // A session opened for a recording that did not start is closed, with
  // retries, like every other session.
  // Once the quit has shut live transcription down, nothing more is asked of it.
  if (!started.ok() && plan.live_session_id && !closed()) d_.live.schedule_live_close(*plan.live_session_id, 0, user);
  // Signed out (or another person signed in) while the recording was being
  // made: it is not left recording for whoever comes next. Finished at once,
  // it waits for its own user like any other.
  if (started.ok() && (d_.current_user_id ? d_.current_user_id() : std::nullopt) != user) {
    (void)co_await recording_stop();
    co_return fail(app_error_default(AppErrorCode::unauthorized));
  }
  // Stopped while the start waited on the backend: the recording ends as
  // soon as it exists, so its meeting gets what there is rather than staying
  // empty, and nothing is left recording.
  if (started.ok() && stop_asked_during_start_.load() == number) {
    (void)co_await recording_stop();
    // The stop has been carried out as asked, so this is no error: the caller gets the current
    // state in place of the one from the start, which is out of date by now.
    co_return recording_status();
  }
  co_return started;
}

}  // namespace talvoro
