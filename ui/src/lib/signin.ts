// Texts of the browser sign-in panel.
export const EXPIRED_ATTEMPT_TEXT = 'Percobaan masuk sudah berakhir. Klik Coba lagi.';
export const EXPIRED_CODE_TEXT = 'Kode tidak berlaku lagi';
export const NO_REPLY_MS = 60_000;
export const BAD_CODE_TEXT = 'Kode harus 43 karakter, salin utuh dari halaman peramban.';

const CODE = /^[A-Za-z0-9_-]{43}$/;

// The code the browser page shows after "Izinkan", trimmed; null when it is not one.
export function signInCode(input: string): string | null {
  const t = input.trim();
  return CODE.test(t) ? t : null;
}

const hasSpace = (s: string) => /\s/.test(s);

// What the panel shows for a failed sign-in step. The native side's messages
// are kept where they read as a sentence; single words and "Kode ..." texts
// give the panel's own wording.
export function signInErrorText(code: string, message: string): string {
  const msg = message ?? '';
  switch (code) {
    case 'invalid_code':
      return hasSpace(msg) && !/^kode(?![\p{L}\p{Nd}_])/iu.test(msg.trim()) ? msg : EXPIRED_CODE_TEXT;
    case 'offline':
      return 'Masuk butuh koneksi internet';
    case 'no_pending_sign_in':
      return EXPIRED_ATTEMPT_TEXT;
    case 'rate_limited':
      return 'Terlalu banyak percobaan. Tunggu satu menit lalu coba lagi.';
    case 'unauthorized':
      return msg !== '' ? msg : 'Akun ini tidak bisa masuk dari aplikasi.';
    default:
      return hasSpace(msg) ? msg : 'Server sedang bermasalah. Coba lagi sebentar lagi.';
  }
}
