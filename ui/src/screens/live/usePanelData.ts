// What the live panel keeps of the running recording: its own copy of the
// live state, the merged segments (batched per animation frame), the moments
// and the per-recording choices, all reset when a later recording begins.
import { useCallback, useEffect, useReducer, useRef } from 'react';
import { bridge } from '../../bridge/bridge';
import { listenUntil } from '../../lib/useEvent';
import { type LiveMoment, type PanelLiveState, type SttSegment, connectionsEnded, mergeSegments, withoutInterim } from './model';

export interface StopSuggestion {
  meeting_name: string;
  kunci: string;
  started_at?: string;
}

export interface PanelData {
  recordingId: string | null;
  // Counts the resets; with the recording id it keys the transcript view.
  epoch: number;
  live: PanelLiveState | null;
  segments: SttSegment[];
  moments: LiveMoment[];
  noticeDismissed: boolean;
  upsellHidden: boolean;
  browserDismissed: boolean;
  focusedId: string | null;
  stop: StopSuggestion | null;
  atBottom: boolean;
}

type Action =
  | { type: 'live'; live: PanelLiveState }
  | { type: 'answer'; live: PanelLiveState; askedFor: string | null }
  | { type: 'segments'; batch: SttSegment[] }
  | { type: 'moment'; moment: LiveMoment }
  | { type: 'stop'; stop: StopSuggestion | null }
  | { type: 'stop_answered'; kunci: unknown }
  | { type: 'set'; patch: Partial<Pick<PanelData, 'noticeDismissed' | 'upsellHidden' | 'browserDismissed' | 'focusedId' | 'atBottom'>> };

export function initialPanelData(atBottom = true): PanelData {
  return {
    recordingId: null,
    epoch: 0,
    live: null,
    segments: [],
    moments: [],
    noticeDismissed: false,
    upsellHidden: false,
    browserDismissed: false,
    focusedId: null,
    stop: null,
    atBottom,
  };
}

const momentsOf = (live: PanelLiveState): LiveMoment[] => (Array.isArray(live.moments) ? live.moments : []);

export function panelReducer(s: PanelData, a: Action): PanelData {
  switch (a.type) {
    case 'live': {
      const id = typeof a.live.recording_id === 'string' && a.live.recording_id !== '' ? a.live.recording_id : null;
      let next = s;
      if (id !== null && id !== s.recordingId) {
        next =
          s.recordingId === null
            ? { ...s, recordingId: id }
            : { ...initialPanelData(), recordingId: id, epoch: s.epoch + 1 };
      }
      const segments = connectionsEnded(a.live.status) ? withoutInterim(next.segments) : next.segments;
      return { ...next, live: a.live, moments: momentsOf(a.live), segments };
    }
    case 'answer': {
      // An answer for another recording than the one shown is not its state:
      // that recording's own events tell it.
      if (s.recordingId !== null && (a.askedFor !== s.recordingId || a.live.recording_id !== s.recordingId)) return s;
      // A "connecting" answer is older than a live, finished or exhausted state of the same recording.
      const cur = s.live;
      if (
        a.live.status === 'connecting' &&
        cur &&
        cur.recording_id === a.live.recording_id &&
        ['live', 'finished', 'quota_exhausted'].includes(cur.status)
      )
        return s;
      return { ...s, live: a.live };
    }
    case 'segments':
      return { ...s, segments: mergeSegments(s.segments, a.batch) };
    case 'moment':
      if (!a.moment || typeof a.moment.id !== 'string' || s.moments.some((m) => m.id === a.moment.id)) return s;
      return { ...s, moments: [...s.moments, a.moment] };
    case 'stop':
      return { ...s, stop: a.stop };
    case 'stop_answered':
      return s.stop && s.stop.kunci === a.kunci ? { ...s, stop: null } : s;
    case 'set':
      return { ...s, ...a.patch };
  }
}

// Follows the live events of the panel's window. Segments are gathered in a
// buffer and merged once per animation frame, so a burst of interim updates
// costs one render. A hidden window gets no frames until it is shown again:
// the buffer keeps only the newest version of each segment, at the place its
// first version took, which merges to the same list.
export function usePanelData(firstAtBottom = true) {
  const [data, dispatch] = useReducer(panelReducer, firstAtBottom, initialPanelData);
  const buffer = useRef<SttSegment[]>([]);
  const buffered = useRef(new Map<string, number>());
  const frame = useRef(0);
  const recordingId = useRef<string | null>(null);
  const stateArrived = useRef(false);

  const flush = useCallback(() => {
    frame.current = 0;
    const batch = buffer.current;
    buffer.current = [];
    buffered.current.clear();
    if (batch.length > 0) dispatch({ type: 'segments', batch });
  }, []);

  const applyLive = useCallback(
    (live: PanelLiveState) => {
      if (!live || typeof live !== 'object') return;
      const id = typeof live.recording_id === 'string' && live.recording_id !== '' ? live.recording_id : null;
      if (id !== null && id !== recordingId.current) {
        // Segments still waiting belong to the recording before.
        if (recordingId.current !== null) {
          buffer.current = [];
          buffered.current.clear();
        }
        recordingId.current = id;
      } else if (connectionsEnded(live.status) && frame.current !== 0) {
        // What the ended connections closed came before this state; it goes
        // in first, so that it keeps its place.
        cancelAnimationFrame(frame.current);
        flush();
      }
      dispatch({ type: 'live', live });
    },
    [flush],
  );

  useEffect(() => {
    let alive = true;
    bridge.live_state().then(
      (live) => {
        if (alive && !stateArrived.current) applyLive(live as PanelLiveState);
      },
      () => {},
    );
    const offs = [
      listenUntil<SttSegment>('transcript:segment', (seg) => {
        // One without an id is no segment; the merge would skip it.
        if (!seg || typeof seg.id !== 'string') return;
        const at = buffered.current.get(seg.id);
        if (at !== undefined) buffer.current[at] = seg;
        else {
          buffered.current.set(seg.id, buffer.current.length);
          buffer.current.push(seg);
        }
        if (frame.current === 0) frame.current = requestAnimationFrame(flush);
      }),
      listenUntil<PanelLiveState>('live:state', (live) => {
        stateArrived.current = true;
        applyLive(live);
      }),
      listenUntil<LiveMoment>('live:moment', (moment) => dispatch({ type: 'moment', moment })),
      listenUntil<StopSuggestion>('meeting:stop_suggested', (stop) => dispatch({ type: 'stop', stop })),
      // Answered elsewhere (on the pill): no longer a question here either.
      listenUntil<{ kunci?: unknown }>('meeting:stop_dismissed', (p) => dispatch({ type: 'stop_answered', kunci: p?.kunci })),
    ];
    return () => {
      alive = false;
      offs.forEach((off) => off());
      if (frame.current !== 0) cancelAnimationFrame(frame.current);
      frame.current = 0;
    };
  }, [applyLive, flush]);

  // `askedFor` is the recording shown when the command was sent.
  const answer = useCallback(
    (live: PanelLiveState, askedFor: string | null) => dispatch({ type: 'answer', live, askedFor }),
    [],
  );
  const set = useCallback((patch: Extract<Action, { type: 'set' }>['patch']) => dispatch({ type: 'set', patch }), []);
  const setStop = useCallback((stop: StopSuggestion | null) => dispatch({ type: 'stop', stop }), []);
  return { data, answer, set, setStop };
}
