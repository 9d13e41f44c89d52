/*
 * Turns recording and audio-device commands into calls on the app's Recorder and hands back a
 * serialized string or a failure. Handlers that await the recorder or blocking device work are
 * coroutines; state, pause, resume and test-stop run synchronously. Each handler looks the
 * recorder up again and must cope with a null pointer, but the reply to null differs by command.
 */
#include "src/recording/recording_commands.h"

#include "src/recording/recorder.h"
#include "src/shell/state.h"

namespace talvoro {
namespace {

CommandResult answer(const AppResult<RecordingStateSnapshot>& r) {
  if (!r.ok()) return fail(r.error());
  return serialize_recording_state(*r);
}

// The context and arguments are taken by value so that they live in the coroutine frame and stay
// valid after a suspension.
rt::Task<CommandResult> recording_start(CommandContext ctx, Json args) {
  Recorder* rec = ctx.app.recording().recorder();
  if (!rec) co_return fail(not_available_error());
  auto request = parse_start_request(args);
  // Bad arguments end the command here, before the recorder is asked to start anything.
  if (!request.ok()) co_return fail(request.error());
  auto started = co_await rec->start_recording(std::move(*request));
  co_return answer(started);
}

rt::Task<CommandResult> recording_stop(CommandContext ctx, Json) {
  Recorder* rec = ctx.app.recording().recorder();
  if (!rec) co_return fail(not_available_error());
  auto finished = co_await rec->recording_stop();
  if (!finished.ok()) co_return fail(finished.error());
  // Two layers are unwrapped: the outer result carries an error, the inner value may be empty.
  // Empty counts as success and becomes the JSON text null.
  if (!*finished) co_return std::string("null");
  co_return serialize_entri_rekaman(**finished);
}

rt::Task<CommandResult> audio_devices(CommandContext ctx, Json) {
  Recorder* rec = ctx.app.recording().recorder();
  if (!rec) co_return fail(not_available_error());
  try {
    // Listing devices blocks, so it goes through run_blocking. The lambda holds a raw pointer, so
    // the recorder must outlive the job.
    auto r = co_await ctx.app.env.runtime.run_blocking([rec] { return rec->devices().list_audio_devices_blocking(); });
    co_return to_compact(audio_devices_to_json(r));
  } catch (...) {
    co_return fail(AppErrorCode::server, "Gagal memeriksa perangkat audio.");
  }
}

rt::Task<CommandResult> audio_test_start(CommandContext ctx, Json args) {
  Recorder* rec = ctx.app.recording().recorder();
  if (!rec) co_return fail(not_available_error());
  // A missing or non-string mic leaves this empty without an error: {"mic": 3} acts like {}.
  std::optional<std::string> mic;
  if (auto it = args.find("mic"); it != args.end() && it->is_string()) mic = it->get<std::string>();
  // A named callable: GCC 12 mishandles temporaries with captures inside co_await.
  auto start = [rec, mic = std::move(mic), asked = ctx.arrived] { rec->devices().start_mic_test(mic, asked); };
  try {
    co_await ctx.app.env.runtime.run_blocking(std::move(start));
  } catch (...) {
    // The answer is null even when the test could not start.
  }
  co_return std::string("null");
}

rt::Task<CommandResult> audio_play_test_tone(CommandContext ctx, Json) {
  Recorder* rec = ctx.app.recording().recorder();
  if (!rec) co_return fail(not_available_error());
  try {
    co_await ctx.app.env.runtime.run_blocking([rec] { rec->devices().play_test_tone(); });
  } catch (...) {
  }
  // Reached after a thrown error too, so callers cannot tell from null that the tone played.
  co_return std::string("null");
}

}  // namespace

void register_recording_commands(Dispatcher& d) {
  d.on_async("recording_start", recording_start);
  d.on_async("recording_stop", recording_stop);
  d.on_async("audio_devices", audio_devices);
  d.on_async("audio_test_start", audio_test_start);
  d.on_async("audio_play_test_tone", audio_play_test_tone);
  d.on_sync("recording_state", [](CommandContext& ctx, const Json&) -> CommandResult {
    // Without a recorder a state query still succeeds, reporting idle.
    if (!ctx.app.recording().recorder()) return serialize_recording_state(idle_recording_state());
    return serialize_recording_state(ctx.app.recording().recorder()->recording_status());
  });
  d.on_sync("recording_pause", [](CommandContext& ctx, const Json&) -> CommandResult {
    // Here a missing recorder is reported as no running recording, unlike the not-available error
    // of the coroutines.
    if (!ctx.app.recording().recorder()) return fail(AppErrorCode::invalid_input, "Tidak ada rekaman berjalan.");
    return answer(ctx.app.recording().recorder()->pause());
  });
  d.on_sync("recording_resume", [](CommandContext& ctx, const Json&) -> CommandResult {
    if (!ctx.app.recording().recorder()) return fail(AppErrorCode::invalid_input, "Tidak ada rekaman berjalan.");
    return answer(ctx.app.recording().recorder()->resume());
  });
  d.on_sync("audio_test_stop", [](CommandContext& ctx, const Json&) -> CommandResult {
    // With no recorder there is nothing to stop, so the answer is null either way.
    if (ctx.app.recording().recorder()) ctx.app.recording().recorder()->devices().stop_level_monitor();
    return std::string("null");
  });
}

}  // namespace talvoro
