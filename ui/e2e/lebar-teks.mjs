// Text that runs past its box: every text node holding `token` whose drawn
// extent (a range over the node, so inline text counts too) ends beyond the
// nearest ancestor matched by `boxes` or beyond the window. Text kept only
// for screen readers (class "sr") is not drawn and does not count.
//   const wide = await page.evaluate(textPastBox, { token, boxes: '.kartu, .strip' });
export function textPastBox({ token, boxes }) {
  const out = [];
  const view = document.documentElement.getBoundingClientRect();
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    if (!n.data.includes(token) || n.parentElement.closest('.sr')) continue;
    const range = document.createRange();
    range.selectNodeContents(n);
    const text = range.getBoundingClientRect();
    if (text.width === 0) continue;
    const box = n.parentElement.closest(boxes);
    const edge = Math.min(box ? box.getBoundingClientRect().right : Infinity, view.right);
    if (text.right > edge + 1) {
      const where = `${n.parentElement.tagName.toLowerCase()}${[...n.parentElement.classList].map((c) => `.${c}`).join('')}`;
      out.push(`"${n.data.slice(0, 24)}…" in ${where} ends ${Math.round(text.right - edge)} px past ${box ? `.${[...box.classList].join('.')}` : 'the window'}`);
    }
  }
  return out;
}
