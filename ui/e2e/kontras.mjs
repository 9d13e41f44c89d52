// Contrast findings from computed styles, as the WCAG ratio, run in the page
// (one function, so that the page gets its colour helpers with it; the
// real-window tests of the program read it from here by its name):
// - 'tracks': the empty tracks of meters and progress bars (and unlit ticks,
//   and the discs of processing steps still to come) that cannot be told
//   from the surface they sit on (below `min`, by default 1.05);
// - 'text': each text whose colour stands against the surface under it at
//   less than `min` (by default 4.5), the colour laid over the surfaces it
//   sits on down to the page's own background. Disabled controls (drawn
//   faded on purpose) and text hidden for screen readers do not count.
function contrastFindings({ what, min }) {
  const parse = (c) => {
    const m = /rgba?\(([^)]+)\)/.exec(c ?? '');
    if (!m) return null;
    const [r, g, b, a = '1'] = m[1].split(/[ ,/]+/).filter(Boolean);
    return [Number(r), Number(g), Number(b), Number(a)];
  };
  const over = (top, under) => [0, 1, 2].map((i) => top[i] * top[3] + under[i] * (1 - top[3])).concat(1);
  const lum = ([r, g, b]) => {
    const ch = (v) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
    return 0.2126 * ch(r) + 0.7152 * ch(g) + 0.0722 * ch(b);
  };
  const ratio = (a, b) => {
    const [hi, lo] = [lum(a), lum(b)].sort((x, y) => y - x);
    return (hi + 0.05) / (lo + 0.05);
  };
  // The element's surface: its backgrounds and its ancestors' laid over `bottom`.
  const surface = (el, bottom) => {
    const layers = [];
    for (let e = el; e && e.nodeType === 1; e = e.parentElement) {
      const bg = parse(getComputedStyle(e).backgroundColor);
      if (bg && bg[3] > 0) layers.push(bg);
      if (bg && bg[3] >= 1) break;
    }
    return layers.reverse().reduce((c, l) => over(l, c), bottom);
  };
  if (what === 'tracks') {
    const hexv = getComputedStyle(document.documentElement).getPropertyValue('--dasar').trim();
    const base = [1, 3, 5].map((i) => parseInt(hexv.slice(i, i + 2), 16)).concat(1);
    const out = [];
    for (const el of document.querySelectorAll('.meter, .progres, .ticks i:not(.nyala), .tahap-menunggu .tahap-no')) {
      const r = el.getBoundingClientRect();
      if (r.width === 0 || r.height === 0) continue;
      const track = parse(getComputedStyle(el).backgroundColor);
      if (!track) continue;
      const under = surface(el.parentElement, base);
      const q = ratio(over(track, under), under);
      if (q < min) {
        const at = el.closest('[class]:not(.ticks):not(.meter):not(i):not(.tahap-no)');
        out.push(`${el.tagName.toLowerCase()}.${[...el.classList].join('.') || el.parentElement.className} in ${at?.parentElement?.className}: ${getComputedStyle(el).backgroundColor} on rgb(${under.slice(0, 3).join(', ')}) (${Math.round(q * 100) / 100}:1)`);
      }
    }
    return [...new Set(out)];
  }
  const page = over(parse(getComputedStyle(document.documentElement).backgroundColor) ?? [255, 255, 255, 1], [255, 255, 255, 1]);
  const faded = (el) => {
    for (let e = el; e && e.nodeType === 1; e = e.parentElement) if (Number(getComputedStyle(e).opacity) < 1) return true;
    return false;
  };
  const out = [];
  for (const el of document.body.querySelectorAll('*')) {
    if (![...el.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim())) continue;
    const r = el.getBoundingClientRect();
    if (r.width === 0 || r.height === 0 || el.closest('.sr') || el.closest('svg') || faded(el)) continue;
    if (getComputedStyle(el).visibility !== 'visible') continue;
    const under = surface(el, page);
    const text = over(parse(getComputedStyle(el).color), under);
    const q = ratio(text, under);
    if (q < min) out.push(`"${el.textContent.trim().slice(0, 30)}" (${el.tagName.toLowerCase()}.${[...el.classList].join('.')}): ${getComputedStyle(el).color} on rgb(${under.slice(0, 3).map(Math.round).join(', ')}) (${Math.round(q * 100) / 100}:1)`);
  }
  return [...new Set(out)];
}

//   const hidden = await hiddenTracks(page);
export function hiddenTracks(page, { min = 1.05 } = {}) {
  return page.evaluate(contrastFindings, { what: 'tracks', min });
}

//   const low = await lowTextContrast(page, { min: 4.5 });
export function lowTextContrast(page, { min = 4.5 } = {}) {
  return page.evaluate(contrastFindings, { what: 'text', min });
}
