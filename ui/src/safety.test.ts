import { readFileSync, readdirSync, statSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';

// Backend and native texts reach the screen as text only: no source of the
// interface may hand a string to the HTML parser.
const HTML_SINKS = /dangerouslySetInnerHTML|\.innerHTML\b|\.outerHTML\b|insertAdjacentHTML|document\.write\b|createContextualFragment|new Function\b|\beval\(/;

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const p = path.join(dir, name);
    if (statSync(p).isDirectory()) return sources(p);
    return /\.(ts|tsx)$/.test(name) && !/\.test\.tsx?$/.test(name) ? [p] : [];
  });
}

describe('no HTML from data', () => {
  it('no interface source uses an HTML sink', () => {
    const offenders = sources(__dirname).filter((f) => HTML_SINKS.test(readFileSync(f, 'utf8')));
    expect(offenders).toEqual([]);
  });
});
