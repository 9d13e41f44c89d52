import { useEffect, useState } from 'react';

const RECHECK_MS = 60_000;

// The time now, taken again when `deadline` passes, so that what ends then (a
// detection pause) stops showing without waiting for something else to change.
export function useNowUntil(deadline: number | null | undefined): number {
  const [now, setNow] = useState(() => Date.now());
  // A new deadline is weighed against the time it came at. Kept apart from
  // the timer's effect, which follows `now`: taking the time there too made
  // every render schedule another one.
  useEffect(() => setNow(Date.now()), [deadline]);
  // A popup shown again looks at the clock at once.
  useEffect(() => {
    const onShow = () => {
      if (!document.hidden) setNow(Date.now());
    };
    document.addEventListener('visibilitychange', onShow);
    return () => document.removeEventListener('visibilitychange', onShow);
  }, []);
  useEffect(() => {
    if (typeof deadline !== 'number') return;
    const left = deadline - Date.now();
    if (left <= 0) return;
    // The deadline is on the wall clock, but timers count only the time the
    // computer is awake: a look at least once a minute sees a deadline passed
    // during sleep or by a clock set forward.
    const t = window.setTimeout(() => setNow(Date.now()), Math.min(left + 1, RECHECK_MS));
    return () => clearTimeout(t);
  }, [deadline, now]);
  return now;
}
