// The side panel of the minutes: the transcript with search and the turn being
// heard, the player with its waveform, and the naming of the speakers.
import { type KeyboardEvent, type MouseEvent, memo, useDeferredValue, useEffect, useMemo, useRef, useState } from 'react';
import { Button } from '../../components/basics';
import { clockTime, speakerDot, speakerText } from '../../lib/format';
import { inputMethodKey } from '../../lib/keys';
import { findIgnoringCase, hasVisibleText } from '../../lib/teks';
import type { Speaker, SpeakerMap, Turn } from '../../lib/minutes';
import type { Player } from './useAudio';

const BARS = 56;

// The same bar heights for every meeting: a small linear congruential sequence.
export const WAVE_HEIGHTS: number[] = (() => {
  const out: number[] = [];
  let s = 7;
  for (let i = 0; i < BARS; i++) {
    s = (s * 9301 + 49297) % 233280;
    out.push(22 + 78 * (s / 233280));
  }
  return out;
})();

const GENERIC_LABEL = /^(pembicara|speaker|spk|peserta)[\s_-]*\d+$/i;

export function isGenericLabel(label: string): boolean {
  return GENERIC_LABEL.test(label.trim());
}

export type NameSpeaker = (label: string, name: string) => Promise<void>;

function reducedMotion(): boolean {
  return typeof window.matchMedia === 'function' && window.matchMedia('(prefers-reduced-motion: reduce)').matches;
}

export function Waveform({
  ratio,
  onSeek,
  usable,
  valueText,
}: {
  ratio: number;
  onSeek: (ratio: number) => void;
  usable: boolean;
  valueText: string;
}) {
  const r = Number.isFinite(ratio) ? Math.min(1, Math.max(0, ratio)) : 0;
  const clamp = (v: number) => Math.min(1, Math.max(0, v));
  const onClick = (e: MouseEvent<HTMLDivElement>) => {
    if (!usable) return;
    const box = e.currentTarget.getBoundingClientRect();
    if (box.width > 0) onSeek(clamp((e.clientX - box.left) / box.width));
  };
  const onKey = (e: KeyboardEvent<HTMLDivElement>) => {
    if (!usable) return;
    const moves: Record<string, number> = { ArrowRight: r + 0.02, ArrowLeft: r - 0.02, Home: 0, End: 1 };
    if (!(e.key in moves)) return;
    e.preventDefault();
    onSeek(clamp(moves[e.key]));
  };
  return (
    <div
      className={`gelombang${usable ? '' : ' mati'}`}
      role="slider"
      aria-label="Posisi audio"
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={Math.round(r * 100)}
      aria-valuetext={valueText}
      aria-disabled={!usable || undefined}
      tabIndex={usable ? 0 : -1}
      onClick={onClick}
      onKeyDown={onKey}
    >
      {WAVE_HEIGHTS.map((h, i) => (
        <i key={i} className={i / BARS < r ? 'main' : undefined} style={{ height: `${h}%` }} />
      ))}
    </div>
  );
}

// The speaker and the time button of a turn: the same for the whole meeting
// unless the audio comes or goes, so neither a search nor the marker moving
// renders them again.
const TurnHead = memo(function TurnHead({
  speaker,
  dot,
  colour,
  at,
  playable,
  seek,
}: {
  speaker: string;
  dot: string;
  colour: string;
  at: number | null;
  playable: boolean;
  seek: Player['seek'];
}) {
  const time = clockTime(at);
  return (
    <div className="giliran-kepala">
      <span className="dot" style={{ background: dot }} />
      <b style={{ color: colour }}>{speaker}</b>
      <button
        type="button"
        className="waktu num"
        aria-label={`Putar dari ${time}, ${speaker}`}
        disabled={!playable}
        onClick={(e) => {
          e.stopPropagation();
          seek(at ?? 0, true);
        }}
      >
        {time}
      </button>
    </div>
  );
});

// One turn of the list. Its own component, kept while its props stay: the
// player's position changes several times a second, and only the turn that
// loses the marker and the one that gains it need to render again; a search
// renders only the turns whose mark moves. The mark is where the search
// found it in the text (`from` below 0 for none).
const TurnRow = memo(function TurnRow({
  turn: t,
  index: i,
  current,
  from,
  to,
  playable,
  seek,
}: {
  turn: Turn;
  index: number;
  current: boolean;
  from: number;
  to: number;
  playable: boolean;
  seek: Player['seek'];
}) {
  return (
    <li
      data-giliran={i}
      className={`giliran${current ? ' kini' : ''}`}
      aria-current={current ? 'true' : undefined}
      onClick={() => playable && seek(t.timestamp_s ?? 0, true)}
    >
      <TurnHead speaker={t.speaker} dot={speakerDot(t.speaker)} colour={speakerText(t.speaker)} at={t.timestamp_s} playable={playable} seek={seek} />
      <p className="giliran-teks" data-testid="giliran-teks">
        {from < 0 ? (
          t.text
        ) : (
          <>
            {t.text.slice(0, from)}
            <mark>{t.text.slice(from, to)}</mark>
            {t.text.slice(to)}
          </>
        )}
      </p>
    </li>
  );
});

export function TranscriptPanel({
  turns,
  speakers,
  speakerMap,
  online,
  player,
  onName,
}: {
  turns: Turn[];
  speakers: Speaker[];
  speakerMap: SpeakerMap;
  online: boolean;
  player: Player;
  onName: NameSpeaker;
}) {
  const [searching, setSearching] = useState(false);
  const [query, setQuery] = useState('');
  const needsNames = speakers.some((s) => !speakerMap[s.label] && isGenericLabel(s.label));
  const [namesOpen, setNamesOpen] = useState(needsNames);
  useEffect(() => {
    if (needsNames) setNamesOpen(true);
  }, [needsNames]);
  const searchRef = useRef<HTMLInputElement>(null);
  const searchToggle = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (searching) searchRef.current?.focus();
  }, [searching]);

  // The field follows every key at once; filtering and marking a long
  // transcript follow at a lower priority and skip what was typed meanwhile.
  const searched = useDeferredValue(query);
  const q = searched.trim().toLowerCase();
  // Each turn's text lowered once for the meeting, and each mark found once
  // for the query.
  const lowered = useMemo(() => turns.map((t) => t.text.toLowerCase()), [turns]);
  const shown = useMemo(() => {
    const out: { t: Turn; i: number; from: number; to: number }[] = [];
    turns.forEach((t, i) => {
      if (q === '') {
        out.push({ t, i, from: -1, to: -1 });
        return;
      }
      const found = findIgnoringCase(t.text, q, lowered[i]);
      if (found) out.push({ t, i, ...found });
    });
    return out;
  }, [turns, lowered, q]);

  let current = -1;
  for (let i = 0; i < turns.length; i++) {
    const at = turns[i].timestamp_s;
    if (at !== null && at <= player.position) current = i;
  }
  const listRef = useRef<HTMLOListElement>(null);
  useEffect(() => {
    if (q !== '' || current < 0) return;
    const list = listRef.current;
    const el = list?.querySelector<HTMLElement>(`[data-giliran="${current}"]`);
    if (!list || !el) return;
    // Only the list moves: scrolling the turn into view would move every
    // scrolling box around it too, the page, the panel (whose head and player
    // then slide out of reach) and the window's own root.
    const box = list.getBoundingClientRect();
    const turn = el.getBoundingClientRect();
    const top = list.scrollTop + turn.top - box.top - (list.clientHeight - turn.height) / 2;
    list.scrollTo?.({ top: Math.max(0, top), behavior: reducedMotion() ? 'auto' : 'smooth' });
  }, [current, q]);

  // The same list while the current turn stays: a position update then
  // leaves its thousands of rows alone.
  const { tersedia, seek } = player;
  const marker = q === '' ? current : -1;
  const list = useMemo(
    () => (
      <ol className="giliran-daftar" ref={listRef}>
        {shown.map(({ t, i, from, to }) => (
          <TurnRow key={i} turn={t} index={i} current={i === marker} from={from} to={to} playable={tersedia} seek={seek} />
        ))}
      </ol>
    ),
    [shown, marker, tersedia, seek],
  );

  const ratio = player.length > 0 ? player.position / player.length : 0;
  let playerLine;
  if (player.kedaluwarsa) playerLine = <span className="kecil pemutar-alasan">Memuat ulang tautan audio…</span>;
  else if (player.tersedia)
    playerLine = (
      <span className="num kecil">
        <span data-testid="waktu-putar">{clockTime(player.position)}</span> / {clockTime(player.length)}
      </span>
    );
  else
    playerLine = (
      <span className="kecil pemutar-alasan" data-testid="audio-tidak-ada">
        {player.gagal ? 'Audio tidak bisa diputar di aplikasi. Buka di web.' : 'Audio butuh koneksi internet'}
      </span>
    );

  return (
    <aside className="panel-transkrip lembar" aria-label="Transkrip dan audio" data-testid="panel-transkrip">
      <header className="pt-kepala">
        <h2>Transkrip dan audio</h2>
        {speakers.length > 0 && (
          <Button
            varian="teks"
            kecil
            ikon="users"
            title="Ganti nama pembicara global"
            aria-pressed={namesOpen}
            data-testid="toggle-pembicara"
            onClick={() => setNamesOpen((o) => !o)}
          >
            Pembicara
          </Button>
        )}
        <Button
          ref={searchToggle}
          varian="teks"
          kecil
          ikon={searching ? 'x' : 'search'}
          aria-label={searching ? 'Tutup pencarian' : 'Cari di transkrip'}
          title={searching ? 'Tutup pencarian' : 'Cari di transkrip'}
          onClick={() => {
            setSearching((s) => !s);
            setQuery('');
          }}
        />
      </header>
      {searching && (
        <div className="pt-cari">
          <label htmlFor="cari-transkrip" className="sr">
            Cari di transkrip
          </label>
          <input
            ref={searchRef}
            id="cari-transkrip"
            type="search"
            placeholder="Cari kata di transkrip"
            value={query}
            onChange={(e) => setQuery(e.target.value)}
            onKeyDown={(e) => {
              if (e.key !== 'Escape') return;
              // Kept from the engine's own emptying of a search field, as an
              // input method's Escape only drops the word it composes.
              e.preventDefault();
              if (inputMethodKey(e.nativeEvent)) return;
              // The focus goes back to the toggle, not off the page with the field.
              searchToggle.current?.focus();
              setSearching(false);
              setQuery('');
            }}
          />
          {q !== '' && <span className="kecil num" data-testid="jumlah-hasil">{shown.length} hasil</span>}
        </div>
      )}
      <div className="pemutar">
        <Button
          varian="utama"
          ikon={player.playing ? 'pause' : 'play'}
          aria-label={player.playing ? 'Jeda audio' : 'Putar audio'}
          title={player.playing ? 'Jeda audio' : 'Putar audio'}
          disabled={!player.tersedia}
          data-testid="putar"
          onClick={player.toggle}
        />
        <Waveform
          ratio={ratio}
          usable={player.tersedia}
          valueText={`${clockTime(player.position)} dari ${clockTime(player.length)}`}
          onSeek={(r) => player.seek(r * player.length, false)}
        />
        {playerLine}
      </div>
      {namesOpen && speakers.length > 0 && (
        <SpeakerPanel speakers={speakers} speakerMap={speakerMap} online={online} player={player} onName={onName} />
      )}
      {turns.length === 0 ? (
        <p className="pt-kosong">Transkrip rapat ini kosong.</p>
      ) : shown.length === 0 ? (
        <p className="pt-kosong">Tidak ada “{searched.trim()}” di transkrip.</p>
      ) : (
        list
      )}
    </aside>
  );
}

type SaveOutcome = 'none' | 'saving' | 'failed' | 'saved';

function SpeakerRow({
  speaker,
  name,
  online,
  player,
  onName,
}: {
  speaker: Speaker;
  name: string | undefined;
  online: boolean;
  player: Player;
  onName: NameSpeaker;
}) {
  const shown = name ?? speaker.label;
  const [value, setValue] = useState(shown);
  const [outcome, setOutcome] = useState<SaveOutcome>('none');
  const editing = useRef(false);
  useEffect(() => {
    if (!editing.current) setValue(shown);
  }, [shown]);
  const generic = !name && isGenericLabel(speaker.label);

  const save = async () => {
    if (!online || outcome === 'saving') return;
    // A name nobody could see is no name.
    const typed = hasVisibleText(value) ? value.trim() : '';
    const input = typed === speaker.label ? '' : typed;
    if ((input || speaker.label) === shown) {
      setValue(shown);
      // What is stored is shown again: no failed change is left to retry.
      if (outcome === 'failed') setOutcome('none');
      return;
    }
    setOutcome('saving');
    try {
      await onName(speaker.label, input);
      setOutcome('saved');
      if (input === '') setValue(speaker.label);
    } catch {
      setOutcome('failed');
    }
  };

  let hint: string;
  if (outcome === 'saving') hint = 'Menyimpan…';
  else if (outcome === 'failed') hint = 'Belum tersimpan. Tekan Enter untuk coba lagi.';
  else if (outcome === 'saved') hint = name ? `Tersimpan · label asli ${speaker.label}` : 'Dikembalikan ke label asli';
  else hint = name ? `Label asli ${speaker.label}` : `${speaker.turns} giliran bicara`;

  return (
    <li className="sp-row" data-testid={`sp-row-${speaker.label}`}>
      <span className="dot" style={{ background: speakerDot(shown) }} />
      <div className="sp-isi">
        <label className="sr" htmlFor={`sp-${speaker.label}`}>
          Nama untuk {speaker.label}
        </label>
        <input
          id={`sp-${speaker.label}`}
          data-testid={`sp-input-${speaker.label}`}
          value={value}
          maxLength={80}
          disabled={!online || outcome === 'saving'}
          title={online ? `Ubah nama ${speaker.label}` : 'Butuh koneksi internet'}
          onFocus={(e) => {
            editing.current = true;
            if (generic) e.currentTarget.select();
          }}
          onChange={(e) => setValue(e.target.value)}
          onKeyDown={(e) => {
            if (inputMethodKey(e.nativeEvent)) return;
            if (e.key === 'Enter') {
              e.preventDefault();
              if (outcome === 'failed') void save();
              else e.currentTarget.blur();
            } else if (e.key === 'Escape') {
              e.preventDefault();
              setValue(shown);
            }
          }}
          onBlur={() => {
            editing.current = false;
            void save();
          }}
        />
        <span className="kecil" data-testid={`sp-hint-${speaker.label}`}>
          {hint}
        </span>
      </div>
      {player.tersedia && (
        <Button
          varian="teks"
          kecil
          ikon="play"
          aria-label={`Putar cuplikan ${shown}`}
          title="Putar cuplikan suara"
          onClick={() => player.seek(speaker.firstAt, true)}
        />
      )}
    </li>
  );
}

export function SpeakerPanel({
  speakers,
  speakerMap,
  online,
  player,
  onName,
}: {
  speakers: Speaker[];
  speakerMap: SpeakerMap;
  online: boolean;
  player: Player;
  onName: NameSpeaker;
}) {
  return (
    <section className="panel-pembicara" aria-label="Ganti nama pembicara">
      <h3>Ganti nama pembicara</h3>
      <p className="kecil">Ubah sekali untuk seluruh notulen dan transkrip.</p>
      <ul>
        {speakers.map((s) => (
          <SpeakerRow key={s.label} speaker={s} name={speakerMap[s.label]} online={online} player={player} onName={onName} />
        ))}
      </ul>
    </section>
  );
}
