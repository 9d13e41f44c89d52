// Loaded before the program's own script by the webview bench's minutes page:
// once the page shows the playing meeting, it measures what the chromium
// bench measures (the open, one search keystroke until the field shows it
// and until the turns are marked, typing at eight keys a second), and where
// the list brings the current turn (after the open, and after a search hit
// was played and the search closed), and reports it all as the command
// "report".
(() => {
  const invoke = (name, args) => window.__TALVORO__.invoke(name, args);
  const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const $ = (s) => document.querySelector(s);
  const setValue = (field, text) => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(field, text);
    field.dispatchEvent(new Event('input', { bubbles: true }));
  };
  async function until(fn, what, ms = 20000) {
    const end = performance.now() + ms;
    while (!fn()) {
      if (performance.now() > end) throw new Error(`timed out waiting for ${what}`);
      await new Promise((r) => requestAnimationFrame(r));
    }
  }
  function settled(query) {
    const q = query.trim().toLowerCase();
    const panel = $('[data-testid="panel-transkrip"]');
    const marks = [...panel.querySelectorAll('mark')];
    if (q === '') return marks.length === 0 && !panel.querySelector('[data-testid="jumlah-hasil"]');
    if (panel.textContent.includes(`Tidak ada “${query.trim()}” di transkrip.`)) return true;
    return marks.length > 0 && marks.every((m) => m.textContent.toLowerCase() === q);
  }
  // Until the list has stopped moving for a few frames.
  async function rest() {
    const list = $('.giliran-daftar');
    let last = -1;
    let still = 0;
    const end = performance.now() + 5000;
    while (still < 6 && performance.now() < end) {
      await new Promise((r) => requestAnimationFrame(r));
      const now = list.scrollTop;
      still = now === last ? still + 1 : 0;
      last = now;
    }
  }
  // How far the current turn's middle is from the list's, in pixels (a
  // large number when no turn is marked or it is out of the list).
  function offCentre(expected) {
    const list = $('.giliran-daftar').getBoundingClientRect();
    const turn = $('.giliran.kini');
    if (!turn || Number(turn.dataset.giliran) !== expected) return 1e6;
    const box = turn.getBoundingClientRect();
    return Math.abs((box.top + box.bottom) / 2 - (list.top + list.bottom) / 2);
  }

  // Whether the element has the focus and is drawn inside the list.
  function shownInList(e) {
    const list = $('.giliran-daftar').getBoundingClientRect();
    const box = e.getBoundingClientRect();
    return document.activeElement === e && box.height > 0 && box.top >= list.top - 1 && box.bottom <= list.bottom + 1;
  }

  async function measure() {
    await until(() => $('[data-testid="waktu-putar"]'), 'the player');
    const open = performance.now();
    const count = document.querySelectorAll('.giliran').length;
    const big = count > 1000;
    await until(() => $('.giliran.kini'), 'the current turn');
    await sleep(1000);
    await rest();
    const currentAtOpen = Number($('.giliran.kini').dataset.giliran);
    const afterOpen = offCentre(currentAtOpen);

    $('[aria-label="Cari di transkrip"]').click();
    await until(() => $('#cari-transkrip'), 'the search field');
    const field = $('#cari-transkrip');
    const keys = [];
    // The first change of the list after a key comes at the end of the
    // render that marks it; what follows until the frame is the engine's
    // style, layout and paint.
    let committed = 0;
    new MutationObserver(() => {
      if (committed === 0) committed = performance.now();
    }).observe($('.giliran-daftar'), { childList: true, subtree: true, characterData: true });
    for (const t of ['v', 've', 'ven', 'vend', 'vendo', 'vendor', 'vendo', 'vend', 'ven', 've', 'v', '']) {
      committed = 0;
      const t0 = performance.now();
      setValue(field, t);
      await frame();
      const shown = performance.now() - t0;
      await until(() => settled(t), `the marks of "${t}"`);
      await frame();
      keys.push({ field: shown, render: committed - t0, marks: performance.now() - t0 });
    }
    const paced = ['a', 'an', 'ang', 'angg', 'angga', 'anggar', 'anggara', 'anggaran'];
    const start = performance.now();
    let worst = 0;
    let due = start;
    for (let k = 0; k < paced.length; k++) {
      due = start + k * 125;
      await sleep(Math.max(0, due - performance.now()));
      setValue(field, paced[k]);
      await frame();
      worst = Math.max(worst, performance.now() - due);
    }
    await until(() => settled(paced[paced.length - 1]), 'the marks of the typed word');
    await frame();
    const pacedMarks = performance.now() - due;

    // The keyboard among the hits: the time button of a hit far below takes
    // the focus and is then drawn inside the list.
    const hits = document.querySelectorAll('.giliran');
    const hitButton = hits[Math.min(hits.length - 1, 40)].querySelector('button');
    hitButton.focus();
    await frame();
    await rest();
    const hitFocusShown = shownInList(hitButton);

    // A hit far down the meeting played from the search, then the search
    // closed with Escape: the list brings that turn to its middle.
    const target = big ? 2500 : count - 2;
    setValue(field, '');
    await until(() => settled(''), 'the emptied search');
    const hitText = document.querySelectorAll('.giliran-teks')[target].textContent.slice(-12);
    setValue(field, hitText);
    await until(() => settled(hitText), 'the hit');
    const hit = $(`[data-giliran="${target}"]`);
    hit.click();
    await sleep(300);
    field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
    await until(() => !$('#cari-transkrip') && $('.giliran.kini') && Number($('.giliran.kini').dataset.giliran) >= target, 'the hit marked');
    await sleep(200);
    await rest();
    const afterJump = offCentre(Number($('.giliran.kini').dataset.giliran));
    const focusOnToggle = document.activeElement?.getAttribute('aria-label') === 'Cari di transkrip';

    // The keyboard: the time button of a turn far below takes the focus and
    // is then drawn inside the list (paused, so that the list stays put).
    $('[aria-label="Jeda audio"]')?.click();
    await frame();
    const far = Math.min(count - 1, Number($('.giliran.kini').dataset.giliran) + 40);
    const button = $(`[data-giliran="${far}"] button`);
    button.focus();
    await frame();
    await rest();
    const focusShown = shownInList(button);

    return {
      turns: count,
      open_ms: open,
      key_field_max_ms: Math.max(...keys.map((k) => k.field)),
      key_field_mean_ms: keys.reduce((a, k) => a + k.field, 0) / keys.length,
      key_marks_max_ms: Math.max(...keys.map((k) => k.marks)),
      key_marks_mean_ms: keys.reduce((a, k) => a + k.marks, 0) / keys.length,
      // Over the keys that changed the list (a search without hits shows a text in its place).
      key_render_mean_ms: ((r) => r.reduce((a, k) => a + k.render, 0) / r.length)(keys.filter((k) => k.render > 0)),
      paced_field_lag_ms: worst,
      paced_marks_ms: pacedMarks,
      open_turn_off_centre_px: afterOpen,
      jump_turn_off_centre_px: afterJump,
      focus_back_on_toggle: focusOnToggle ? 1 : 0,
      focused_turn_shown: focusShown ? 1 : 0,
      focused_hit_shown: hitFocusShown ? 1 : 0,
    };
  }

  window.addEventListener('load', () => {
    measure().then(
      (r) => invoke('report', r),
      (e) => invoke('report', { error: String(e && e.stack ? e.stack : e) }),
    );
  });
})();
