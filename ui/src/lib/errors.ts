import type { AppError } from '../types';

// A command's failure as the screens see it: {code, message}.
export function isAppError(value: unknown): value is AppError {
  return typeof value === 'object' && value !== null && typeof (value as { code?: unknown }).code === 'string';
}

export function toAppError(value: unknown): AppError {
  if (isAppError(value)) return { code: value.code, message: String((value as { message?: unknown }).message ?? '') };
  if (value instanceof Error) return { code: 'server', message: value.message };
  return { code: 'server', message: String(value) };
}
