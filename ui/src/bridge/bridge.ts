// One operation per native command, each sending its argument object exactly
// as the command reads it (an empty object when it takes none), and `on` for
// native events.
import type {
  AppInfo,
  AuthState,
  CachedResponse,
  LiveStateSnapshot,
  MeetingSummary,
  OpenWebTarget,
  Pengaturan,
  Profile,
  RecordingStateSnapshot,
  Tema,
  UpdaterStateSnapshot,
} from '../types';
import { type EventHandler, type Unlisten, transport } from './transport';
import './webkit';

function call<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return transport().invoke(command, args) as Promise<T>;
}

export interface RecordingStartArgs {
  appid?: string | null;
  title?: string | null;
  pid?: number | null;
  live?: boolean | null;
}

export const bridge = {
  // Sign-in and account
  auth_state: () => call<AuthState>('auth_state'),
  auth_sign_in: () => call<{ pairing: string }>('auth_sign_in'),
  auth_reopen_browser: () => call<null>('auth_reopen_browser'),
  auth_cancel: () => call<null>('auth_cancel'),
  auth_sign_out: () => call<null>('auth_sign_out'),
  auth_submit_code: (code: string) => call<null>('auth_submit_code', { code }),
  me: () => call<CachedResponse<Profile>>('me'),
  meetings: () => call<CachedResponse<MeetingSummary[]>>('meetings'),
  net_online: () => call<boolean>('net_online'),
  meeting: (id: string) => call<CachedResponse<Record<string, unknown>>>('meeting', { id }),
  meeting_patch_summary: (id: string, patch: unknown) => call('meeting_patch_summary', { id, patch }),
  meeting_patch_speakers: (id: string, speakers: Record<string, string>) =>
    call<{ speaker_map: Record<string, string> }>('meeting_patch_speakers', { id, speakers }),

  // Application and windows
  app_info: () => call<AppInfo>('app_info'),
  theme_get: () => call<Tema>('theme_get'),
  onboarding_done: () => call<null>('onboarding_done'),
  win_minimize: () => call<null>('win_minimize'),
  win_toggle_maximize: () => call<null>('win_toggle_maximize'),
  win_close: () => call<null>('win_close'),
  settings_get: () => call<Pengaturan>('settings_get'),
  open_mic_privacy_settings: () => call<null>('open_mic_privacy_settings'),
  panel_show: () => call<null>('panel_show'),
  open_web: (target: OpenWebTarget) => call<null>('open_web', { target }),
  show_main: (route?: string | null) => call<null>('show_main', { route: route ?? null }),
  clipboard_write: (text: string) => call<null>('clipboard_write', { text }),
  settings_update: (patch: Partial<Pengaturan>) => call<Pengaturan>('settings_update', { patch }),
  shortcut_set: (shortcut: string) => call<Pengaturan>('shortcut_set', { shortcut }),
  panel_set_mode: (mode: string) => call<null>('panel_set_mode', { mode }),
  panel_set_always_on_top: (enabled: boolean) => call<null>('panel_set_always_on_top', { enabled }),

  // Recording and audio
  audio_devices: () => call('audio_devices'),
  audio_test_stop: () => call<null>('audio_test_stop'),
  audio_play_test_tone: () => call<null>('audio_play_test_tone'),
  audio_test_start: (mic: string | null) => call<null>('audio_test_start', { mic }),
  recording_state: () => call<RecordingStateSnapshot>('recording_state'),
  recording_stop: () => call('recording_stop'),
  recording_pause: () => call<RecordingStateSnapshot>('recording_pause'),
  recording_resume: () => call<RecordingStateSnapshot>('recording_resume'),
  recording_start: (a: RecordingStartArgs = {}) =>
    call<RecordingStateSnapshot>('recording_start', {
      appid: a.appid ?? null,
      title: a.title ?? null,
      pid: a.pid ?? null,
      live: a.live ?? null,
    }),

  // Meeting detection
  detector_state: () => call('detector_state'),
  detector_pill_current: () => call('detector_pill_current'),
  detector_catalog: () => call('detector_catalog'),
  detector_rule_set: (appid: string, rule: string) => call<Pengaturan>('detector_rule_set', { appid, rule }),
  detector_pause: (minutes: number | null) => call<Pengaturan>('detector_pause', { minutes }),
  detector_dismiss: (kunci: string | null) => call<null>('detector_dismiss', { kunci }),

  // Live transcription
  live_state: () => call<LiveStateSnapshot>('live_state'),
  live_set: (enabled: boolean) => call<LiveStateSnapshot>('live_set', { enabled }),
  live_mark_moment: (label: string | null) => call('live_mark_moment', { label }),

  // Uploads and local recordings
  upload_queue_list: () => call<unknown[]>('upload_queue_list'),
  local_recordings_summary: () =>
    call<{ jumlah_berkas: number; total_byte: number; menunggu_unggah: number }>('local_recordings_summary'),
  local_recordings_open_folder: () => call<null>('local_recordings_open_folder'),
  local_recordings_clear: () => call<{ deleted: number; freed_bytes: number }>('local_recordings_clear'),
  upload_retry: (id: string) => call<null>('upload_retry', { id }),
  meeting_retry_process: (id: string) => call<null>('meeting_retry_process', { id }),

  // Updater
  updater_state: () => call<UpdaterStateSnapshot>('updater_state'),
  updater_check: () => call<UpdaterStateSnapshot>('updater_check'),
  updater_download: () => call<UpdaterStateSnapshot>('updater_download'),
  updater_window_opened: () => call<string | null>('updater_window_opened'),
  updater_install_restart: () => call<null>('updater_install_restart'),
  updater_snooze: (versi: string) => call<UpdaterStateSnapshot>('updater_snooze', { versi }),
};

export type CommandName = keyof typeof bridge;

// Sent by the shell to a window's page just before it hides the window (a
// close to the tray, a sign-out); a minimise sends nothing.
export const WINDOW_HIDDEN = 'window:hidden';

// Listens to a native event; the handler gets the payload alone.
export function on<T = unknown>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  return transport().listen(event, handler as EventHandler);
}
