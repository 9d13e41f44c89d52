// The minutes of a meeting as one fixed record, made from the loosely typed
// JSON the backend sends; speaker names put into texts; the time at which a
// decision was spoken; the Markdown and WhatsApp copies. All pure.
import { BULAN, BULAN_PENDEK, HARI, clockTime, fullTime, longDuration, platformInfo } from './format';
import { hasVisibleText } from './teks';

export type SpeakerMap = Record<string, string>;

export interface Decision {
  text: string;
  context: string;
  quote: string;
  timestamp_s: number | null;
}

export type Priority = 'Tinggi' | 'Sedang' | 'Rendah';

export interface ActionItem {
  task: string;
  owner: string;
  due_date: string | null;
  priority: Priority;
  done: boolean;
}

export interface AgendaItem {
  agenda: string;
  ringkasan: string;
  poin: string[];
  timestamp_mulai_s: number | null;
}

export interface Identitas {
  hari_tanggal: string | null;
  waktu: string | null;
  tempat_tautan: string | null;
  pimpinan_rapat: string | null;
  notulis: string | null;
  peserta: string[];
}

export interface Pengesahan {
  pimpinan_nama: string | null;
  pimpinan_jabatan: string | null;
  notulis_nama: string | null;
  tanggal_pengesahan: string | null;
}

export interface MinutesRecord {
  executive_summary: string;
  identitas_rapat: Identitas;
  pembahasan_agenda: AgendaItem[];
  pengesahan: Pengesahan | null;
  decisions: Decision[];
  action_items: ActionItem[];
}

export interface Turn {
  speaker: string;
  text: string;
  timestamp_s: number | null;
}

export interface Speaker {
  label: string;
  firstAt: number;
  turns: number;
}

type Obj = Record<string, unknown>;
export type MeetingData = Obj;

const isObj = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);
const obj = (v: unknown): Obj => (isObj(v) ? v : {});
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);
const text = (v: unknown): string => (typeof v === 'string' ? v.trim() : '');
const optional = (v: unknown): string | null => text(v) || null;
const texts = (v: unknown): string[] => list(v).map(text).filter((t) => t !== '');

export function validTime(v: unknown): number | null {
  return typeof v === 'number' && Number.isFinite(v) && v >= 0 ? v : null;
}

// `summaries` and `transcripts` come as a list (the first element counts) or as one object.
function first(v: unknown): Obj {
  return Array.isArray(v) ? obj(v[0]) : obj(v);
}

// A date for the "Hari, tanggal" row: a bare YYYY-MM-DD is that day; any other
// moment is taken in Western Indonesian Time (UTC+7). An unparsable text
// counts as missing.
export function meetingDayText(source: unknown): string | null {
  const t = text(source);
  if (!t) return null;
  let y: number, m: number, d: number, wd: number;
  const plain = /^(\d{4})-(\d{2})-(\d{2})$/.exec(t);
  if (plain) {
    const date = new Date(Date.UTC(Number(plain[1]), Number(plain[2]) - 1, Number(plain[3])));
    if (Number.isNaN(date.getTime()) || date.getUTCDate() !== Number(plain[3])) return null;
    [y, m, d, wd] = [date.getUTCFullYear(), date.getUTCMonth(), date.getUTCDate(), date.getUTCDay()];
  } else {
    const ms = new Date(t).getTime();
    if (Number.isNaN(ms)) return null;
    const wib = new Date(ms + 7 * 3600_000);
    [y, m, d, wd] = [wib.getUTCFullYear(), wib.getUTCMonth(), wib.getUTCDate(), wib.getUTCDay()];
  }
  return `${HARI[wd]}, ${d} ${BULAN[m]} ${y}`;
}

function priority(v: unknown): Priority {
  switch (typeof v === 'string' ? v.trim().toLowerCase() : '') {
    case 'high':
    case 'tinggi':
      return 'Tinggi';
    case 'low':
    case 'rendah':
      return 'Rendah';
    default:
      return 'Sedang';
  }
}

function identitas(meeting: Obj, summary: Obj, official: Obj): Identitas {
  const id = obj(official.identitas_rapat);
  const hari_tanggal =
    optional(id.hari_tanggal) ??
    meetingDayText(meeting.meeting_date) ??
    meetingDayText(meeting.started_at) ??
    meetingDayText(meeting.created_at);
  let peserta = texts(id.peserta);
  if (peserta.length === 0)
    peserta = list(summary.participants)
      .map((p) => (isObj(p) ? text(p.name) : text(p)))
      .filter((p) => p !== '');
  return {
    hari_tanggal,
    waktu: optional(id.waktu),
    tempat_tautan: optional(id.tempat_tautan),
    pimpinan_rapat: optional(id.pimpinan_rapat),
    notulis: optional(id.notulis),
    peserta,
  };
}

function agenda(summary: Obj, official: Obj): AgendaItem[] {
  const items = list(official.pembahasan_agenda)
    .filter(isObj)
    .map((a) => ({
      agenda: text(a.agenda),
      ringkasan: text(a.ringkasan),
      poin: texts(a.poin),
      timestamp_mulai_s: validTime(a.timestamp_mulai_s),
    }))
    .filter((a) => a.agenda !== '' || a.ringkasan !== '' || a.poin.length > 0);
  if (items.length > 0) return items;
  const discussion = text(summary.discussion);
  const keyPoints = texts(summary.key_points);
  if (discussion === '' && keyPoints.length === 0) return [];
  const topics = texts(summary.topics).slice(0, 3);
  return [
    {
      agenda: topics.length > 0 ? topics.join(', ') : 'Pembahasan rapat',
      ringkasan: discussion,
      poin: keyPoints,
      timestamp_mulai_s: null,
    },
  ];
}

function pengesahan(official: Obj): Pengesahan | null {
  const p = official.pengesahan;
  if (!isObj(p) || Object.keys(p).length === 0) return null;
  return {
    pimpinan_nama: optional(p.pimpinan_nama),
    pimpinan_jabatan: optional(p.pimpinan_jabatan),
    notulis_nama: optional(p.notulis_nama),
    tanggal_pengesahan: optional(p.tanggal_pengesahan),
  };
}

function decisions(summary: Obj): Decision[] {
  return list(summary.decisions)
    .map((d): Decision =>
      isObj(d)
        ? { text: text(d.text), context: text(d.context), quote: text(d.quote), timestamp_s: validTime(d.timestamp_s) }
        : { text: text(d), context: '', quote: '', timestamp_s: null },
    )
    .filter((d) => d.text !== '');
}

function actionItems(summary: Obj): ActionItem[] {
  return list(summary.action_items)
    .filter(isObj)
    .filter((a) => text(a.task) !== '')
    .map((a) => {
      const owner = text(a.owner);
      return {
        task: text(a.task),
        owner: owner === 'Belum ditentukan' ? '' : owner,
        due_date: optional(a.due_date),
        priority: priority(a.priority),
        done: a.done === true,
      };
    });
}

export function normaliseMinutes(meeting: unknown): MinutesRecord {
  const m = obj(meeting);
  const summary = first(m.summaries);
  const official = obj(summary.official_minutes);
  return {
    executive_summary: text(summary.executive_summary),
    identitas_rapat: identitas(m, summary, official),
    pembahasan_agenda: agenda(summary, official),
    pengesahan: pengesahan(official),
    decisions: decisions(summary),
    action_items: actionItems(summary),
  };
}

// The turns as loaded, before speaker names are put in.
export function transcriptTurns(meeting: unknown): Turn[] {
  const content = first(obj(meeting).transcripts).content;
  return list(content)
    .filter(isObj)
    .map((t) => ({ speaker: text(t.speaker), text: typeof t.text === 'string' ? t.text : '', timestamp_s: validTime(t.timestamp_s) }));
}

export function transcriptSpeakers(turns: Turn[]): Speaker[] {
  const byLabel = new Map<string, Speaker>();
  for (const t of turns) {
    if (t.speaker === '') continue;
    let s = byLabel.get(t.speaker);
    if (!s) {
      s = { label: t.speaker, firstAt: t.timestamp_s ?? 0, turns: 0 };
      byLabel.set(t.speaker, s);
    } else if (t.timestamp_s !== null && t.timestamp_s < s.firstAt) {
      s.firstAt = t.timestamp_s;
    }
    s.turns++;
  }
  return [...byLabel.values()];
}

export function normaliseSpeakerMap(map: unknown): SpeakerMap {
  const out: SpeakerMap = {};
  for (const [k, v] of Object.entries(obj(map))) {
    const key = k.trim();
    const value = text(v);
    if (key !== '' && hasVisibleText(value) && value !== key) out[key] = value;
  }
  return out;
}

const escapeRegExp = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// One pass over the text: labels longest first, each only as a whole word (no
// letter, digit or underscore of any script directly beside it). A function
// replacer, so a name holding "$&" is put in as written.
export function replaceSpeakerNames(input: string, map: SpeakerMap): string {
  const labels = Object.keys(map).filter((l) => l !== '');
  if (labels.length === 0 || input === '') return input;
  labels.sort((a, b) => b.length - a.length);
  const pattern = new RegExp(`(?<![\\p{L}\\p{Nd}_])(?:${labels.map(escapeRegExp).join('|')})(?![\\p{L}\\p{Nd}_])`, 'gu');
  return input.replace(pattern, (label) => map[label] ?? label);
}

export function minutesWithNames(record: MinutesRecord, map: SpeakerMap): MinutesRecord {
  if (Object.keys(map).length === 0) return record;
  const r = (s: string) => replaceSpeakerNames(s, map);
  const ro = (s: string | null) => (s === null ? null : r(s));
  const id = record.identitas_rapat;
  return {
    executive_summary: r(record.executive_summary),
    identitas_rapat: { ...id, pimpinan_rapat: ro(id.pimpinan_rapat), notulis: ro(id.notulis), peserta: id.peserta.map(r) },
    pembahasan_agenda: record.pembahasan_agenda.map((a) => ({ ...a, agenda: r(a.agenda), ringkasan: r(a.ringkasan), poin: a.poin.map(r) })),
    pengesahan: record.pengesahan && {
      ...record.pengesahan,
      pimpinan_nama: ro(record.pengesahan.pimpinan_nama),
      notulis_nama: ro(record.pengesahan.notulis_nama),
    },
    decisions: record.decisions.map((d) => ({ ...d, text: r(d.text), context: r(d.context), quote: r(d.quote) })),
    action_items: record.action_items.map((a) => ({ ...a, task: r(a.task), owner: r(a.owner) })),
  };
}

export function transcriptWithNames(turns: Turn[], map: SpeakerMap): Turn[] {
  if (Object.keys(map).length === 0) return turns;
  return turns.map((t) => ({ ...t, speaker: map[t.speaker] ?? t.speaker, text: replaceSpeakerNames(t.text, map) }));
}

function normaliseForMatch(s: string): string {
  return s
    .toLowerCase()
    .replace(/[^\p{L}\p{Nd} ]/gu, ' ')
    .replace(/ +/g, ' ')
    .trim();
}

// Each turn's normalised words, or null for a turn without a time.
type TurnWords = (Set<string> | null)[];

function wordsOfTurns(turns: Turn[]): TurnWords {
  return turns.map((t) => (t.timestamp_s === null ? null : new Set(normaliseForMatch(t.text).split(' '))));
}

function quoteTime(turns: Turn[], phrase: string, turnWords: () => TurnWords): number | null {
  const words = [...new Set(normaliseForMatch(phrase).split(' ').filter((w) => [...w].length >= 3))];
  if (words.length < 2) return null;
  const have = turnWords();
  let best: number | null = null;
  let bestShare = 0;
  turns.forEach((t, i) => {
    const set = have[i];
    if (set === null) return;
    const share = words.filter((w) => set.has(w)).length / words.length;
    if (share >= 0.6 && share > bestShare) {
      bestShare = share;
      best = t.timestamp_s;
    }
  });
  return best;
}

// The turn in which a phrase was most likely spoken: the first with the
// highest share (at least 0.6) of the phrase's words of three characters or more.
export function findQuoteTime(turns: Turn[], phrase: string): number | null {
  return quoteTime(turns, phrase, () => wordsOfTurns(turns));
}

// The times of all the decisions, the transcript read once for all of them.
export function decisionTimes(decisions: Decision[], turns: Turn[]): (number | null)[] {
  let words: TurnWords | null = null;
  const turnWords = () => (words ??= wordsOfTurns(turns));
  return decisions.map((d) => d.timestamp_s ?? quoteTime(turns, d.quote || d.text, turnWords));
}

const titleOf = (meeting: Obj) => text(meeting.title) || 'Rapat tanpa judul';

// ---- Copies ---------------------------------------------------------------

export function minutesAsMarkdown(meeting: unknown, record: MinutesRecord, speakerMap: unknown, now: Date = new Date()): string {
  const m = obj(meeting);
  const map = normaliseSpeakerMap(speakerMap);
  const r = minutesWithNames(record, map);
  const turns = transcriptWithNames(transcriptTurns(m), map);
  const out: string[] = [];
  const meta = [
    platformInfo(m.platform, m.source).label,
    fullTime(m.started_at || m.created_at, now),
    longDuration(m.duration_seconds),
  ].filter((s) => s !== '');
  out.push(`# ${titleOf(m)}`, '', meta.join(', '), '');

  const id = r.identitas_rapat;
  if (id.hari_tanggal || id.pimpinan_rapat || id.peserta.length > 0) {
    out.push('## Identitas rapat', '');
    const rows: [string, string | null][] = [
      ['Hari, tanggal', id.hari_tanggal],
      ['Waktu', id.waktu],
      ['Tempat/tautan', id.tempat_tautan],
      ['Pimpinan rapat', id.pimpinan_rapat],
      ['Notulis', id.notulis],
      ['Peserta', id.peserta.length > 0 ? id.peserta.join(', ') : null],
    ];
    for (const [k, v] of rows) if (v) out.push(`- ${k}: ${v}`);
    out.push('');
  }
  if (r.executive_summary) out.push('## Ringkasan', '', r.executive_summary, '');
  if (r.pembahasan_agenda.length > 0) {
    out.push('## Pembahasan', '');
    r.pembahasan_agenda.forEach((a, i) => {
      out.push(`### ${i + 1}. ${a.agenda || `Agenda ${i + 1}`}`);
      if (a.ringkasan) out.push('', a.ringkasan);
      if (a.poin.length > 0) out.push('', ...a.poin.map((p) => `- ${p}`));
      out.push('');
    });
  }
  out.push('## Keputusan', '');
  if (r.decisions.length > 0) out.push(...r.decisions.map((d) => `- ${d.text}`));
  else out.push('Tidak ada keputusan tercatat.');
  out.push('', '## Aksi', '');
  if (r.action_items.length > 0)
    for (const a of r.action_items) {
      const detail = a.owner && a.due_date ? ` (${a.owner}, ${a.due_date})` : a.owner ? ` (${a.owner})` : a.due_date ? ` (${a.due_date})` : '';
      out.push(`- [${a.done ? 'x' : ' '}] ${a.task}${detail}`);
    }
  else out.push('Tidak ada aksi tercatat.');
  out.push('');
  if (turns.length > 0) {
    out.push('## Transkrip', '');
    for (const t of turns) out.push(`[${clockTime(t.timestamp_s)}] ${t.speaker}: ${t.text}`);
    out.push('');
  }
  return `${out.join('\n').trim()}\n`;
}

// WhatsApp reads *, _ and ~ as formatting and ``` as a code block.
function waClean(s: string | null | undefined): string {
  return (s ?? '')
    .replace(/```/g, '')
    .replace(/[*_~]/g, '')
    .replace(/\s+/g, ' ')
    .trim();
}

function waDueDate(due: string): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(due);
  if (!m) return due;
  const month = BULAN_PENDEK[Number(m[2]) - 1];
  return month ? `${Number(m[3])} ${month} ${m[1]}` : due;
}

export function minutesAsWhatsApp(meeting: unknown, record: MinutesRecord, speakerMap: unknown): string {
  const m = obj(meeting);
  const r = minutesWithNames(record, normaliseSpeakerMap(speakerMap));
  const id = r.identitas_rapat;
  const out: string[] = [`*Notulen rapat: ${waClean(text(m.title)) || 'Rapat tanpa judul'}*`];
  const when = [waClean(id.hari_tanggal), waClean(id.waktu)].filter((s) => s !== '');
  if (when.length > 0) out.push(when.join(' · '));
  const leader = waClean(id.pimpinan_rapat);
  if (leader) out.push(`Pimpinan: ${leader}`);
  const summary = waClean(r.executive_summary);
  if (summary) out.push('', '*Ringkasan*', summary);
  if (r.pembahasan_agenda.length > 0) {
    out.push('', '*Pembahasan*');
    r.pembahasan_agenda.forEach((a, i) => {
      const ringkasan = waClean(a.ringkasan);
      out.push(`${i + 1}. ${waClean(a.agenda) || `Agenda ${i + 1}`}${ringkasan ? ` — ${ringkasan}` : ''}`);
    });
  }
  out.push('', '*Keputusan*');
  if (r.decisions.length > 0) r.decisions.forEach((d, i) => out.push(`${i + 1}. ${waClean(d.text)}`));
  else out.push('Belum ada keputusan tercatat.');
  out.push('', '*Tindak lanjut*');
  if (r.action_items.length > 0)
    r.action_items.forEach((a, i) => {
      const details = [`PIC: ${waClean(a.owner) || 'belum ditentukan'}`];
      if (a.due_date) details.push(`Tenggat: ${waClean(waDueDate(a.due_date))}`);
      if (a.done) details.push('selesai');
      out.push(`${i + 1}. ${waClean(a.task)} (${details.join(' · ')})`);
    });
  else out.push('Belum ada tindak lanjut tercatat.');
  out.push('', '_Disusun dengan Talvoro_');
  return out.join('\n');
}
