import { describe, expect, it } from 'vitest';
import { EXPIRED_ATTEMPT_TEXT, signInCode, signInErrorText } from './signin';

const CODE = 'A'.repeat(20) + 'b-_9' + 'z'.repeat(19);

describe('signInErrorText', () => {
  it.each([
    ['invalid_code', 'Kode tidak berlaku lagi. Mulai masuk lagi dari aplikasi.', 'Kode tidak berlaku lagi'],
    ['invalid_code', '  kode salah', 'Kode tidak berlaku lagi'],
    ['invalid_code', 'Sesi peramban ini milik akun lain.', 'Sesi peramban ini milik akun lain.'],
    ['invalid_code', 'Kodenya milik perangkat lain.', 'Kodenya milik perangkat lain.'],
    ['invalid_code', 'ditolak', 'Kode tidak berlaku lagi'],
    ['offline', 'Tidak ada koneksi.', 'Masuk butuh koneksi internet'],
    ['no_pending_sign_in', 'Tidak ada proses masuk yang sedang menunggu.', EXPIRED_ATTEMPT_TEXT],
    ['rate_limited', '', 'Terlalu banyak percobaan. Tunggu satu menit lalu coba lagi.'],
    ['unauthorized', '', 'Akun ini tidak bisa masuk dari aplikasi.'],
    ['unauthorized', 'Akun dinonaktifkan', 'Akun dinonaktifkan'],
    ['server', 'Internal', 'Server sedang bermasalah. Coba lagi sebentar lagi.'],
    ['server', 'Layanan sedang dirawat.', 'Layanan sedang dirawat.'],
    ['server', '', 'Server sedang bermasalah. Coba lagi sebentar lagi.'],
  ])('%s "%s" shows "%s"', (code, message, text) => {
    expect(signInErrorText(code, message)).toBe(text);
  });
});

describe('signInCode', () => {
  it.each([
    [CODE, CODE],
    [`  ${CODE}\n`, CODE],
    [CODE.slice(1), null],
    [`${CODE}x`, null],
    [`${CODE.slice(1)}=`, null],
    [`${CODE.slice(2)} x`, null],
    ['', null],
  ])('%j → %j', (input, out) => {
    expect(signInCode(input)).toBe(out);
  });
});
