import { describe, expect, it } from 'vitest';
import { isAppError, toAppError } from './errors';

describe('command errors', () => {
  it.each([
    [{ code: 'offline', message: 'Sedang offline.' }, true, { code: 'offline', message: 'Sedang offline.' }],
    [{ code: 'server' }, true, { code: 'server', message: '' }],
    [{ code: 7, message: 'x' }, false, { code: 'server', message: '[object Object]' }],
    [null, false, { code: 'server', message: 'null' }],
    ['perintah me tidak diizinkan', false, { code: 'server', message: 'perintah me tidak diizinkan' }],
    [new Error('rusak'), false, { code: 'server', message: 'rusak' }],
  ])('%j', (value, isError, asError) => {
    expect(isAppError(value)).toBe(isError);
    expect(toAppError(value)).toEqual(asError);
  });
});
