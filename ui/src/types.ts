// Records exchanged with the native side, as far as the interface reads them.

export interface AppError {
  code: string;
  message: string;
}

export type Tema = 'terang' | 'gelap';

export interface UserInfo {
  id: string;
  email: string;
  nama: string;
}

export type AuthState =
  | { status: 'signed_out' }
  | { status: 'waiting'; pairing: string; started_at: string }
  | { status: 'signed_in'; user: UserInfo }
  | { status: 'expired' };

export interface AppInfo {
  version: string;
  os: string;
  os_build: string | null;
  mica: boolean;
}

export interface RecordingStateSnapshot {
  status: 'idle' | 'recording' | 'paused';
  id: string | null;
  judul: string | null;
  aplikasi_id: string | null;
  platform: string | null;
  peserta_sumber: string | null;
  jatuh_ke_suara_pc: boolean;
  started_at: string | null;
  durasi_detik: number;
}

export interface Pengaturan {
  mik_id: string | null;
  sumber_peserta: 'aplikasi_rapat' | 'suara_pc';
  deteksi_bawaan: string;
  deteksi_per_aplikasi: Record<string, string>;
  deteksi_jeda_sampai_ms: number | null;
  autostart: boolean;
  pintasan_rekam: string;
  simpan_lokal_7_hari: boolean;
  ingatkan_peserta: boolean;
  selalu_live: boolean;
  onboarding_selesai: boolean;
  pembaruan_otomatis: boolean;
  kanal_pembaruan: 'beta' | 'stabil';
  versi_terakhir_dilihat: string | null;
  versi_dinotifikasi: string | null;
}

export interface UpdaterStateSnapshot {
  status: string;
  versi_sekarang?: string;
  versi_baru: string | null;
  kanal?: string;
  catatan_rilis: string | null;
  wajib: boolean;
  progres_unduh: number | null;
  pesan_galat: string | null;
  bertanda_tangan_ov: boolean;
  tampilkan_dialog: boolean;
}

export interface CachedResponse<T> {
  data: T;
  from_cache: boolean;
  fetched_at: string | null;
}

export interface Profile {
  user?: { nama?: string | null; email?: string | null } | null;
  plan?: {
    name?: string | null;
    is_trial?: boolean | null;
    trial_ends_at?: string | null;
    current_period_end?: string | null;
  } | null;
  quota?: {
    meetings_per_month?: number | null;
    meetings_count?: number | null;
    minutes_per_month?: number | null;
    minutes_used?: number | null;
    minutes_remaining?: number | null;
    can_record?: boolean | null;
    max_meeting_seconds?: number | null;
  } | null;
  live?: {
    quota_multiplier?: number | null;
    standard_multiplier?: number | null;
    standard_from?: string | null;
    min_start_minutes?: number | null;
  } | null;
  live_available?: boolean | null;
  live_unavailable_reason?: string | null;
}

export interface MeetingSummary {
  id: string;
  title?: string | null;
  platform?: string | null;
  source?: string | null;
  status?: string | null;
  processing_stage?: string | null;
  processing_progress?: number | null;
  error_code?: string | null;
  retry_count?: number | null;
  max_retries?: number | null;
  duration_seconds?: number | null;
  created_at?: string | null;
}

export interface LiveStateSnapshot {
  status: string;
  live_on_resume: boolean;
  live_used_seconds: number;
  quota_multiplier: number;
  remaining_seconds: number | null;
  [key: string]: unknown;
}

export type OpenWebTarget = { kind: string } | { kind: string; id: string };
