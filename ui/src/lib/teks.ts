// Finding words in text regardless of letter case.

// Where `needle` first occurs in `text`, ignoring case, as positions of the
// text itself. Lower-casing can make a character longer ("İ" becomes "i̇"),
// so the match found in the lowered text is mapped back onto the whole
// characters of the text that it covers. A caller that searches the same
// text often passes its lowered form, made once.
export function findIgnoringCase(text: string, needle: string, lowered = text.toLowerCase()): { from: number; to: number } | null {
  const wanted = needle.toLowerCase();
  const at = lowered.indexOf(wanted);
  if (at < 0) return null;
  const end = at + wanted.length;
  // No character lower-cases shorter, so where the lowered text is as long
  // as the text every character kept its place.
  if (lowered.length === text.length) return { from: at, to: end };
  let from = 0;
  let to = text.length;
  for (let i = 0, low = 0; i < text.length; ) {
    const ch = String.fromCodePoint(text.codePointAt(i)!);
    const next = low + ch.toLowerCase().length;
    if (low <= at && at < next) from = i;
    i += ch.length;
    if (next >= end) {
      to = i;
      break;
    }
    low = next;
  }
  return { from, to };
}

// Whether a reader would see anything of the text: white space and the
// characters that draw nothing (zero-width spaces and joiners, word joiners,
// fillers) do not count.
export function hasVisibleText(text: string): boolean {
  return /[^\s\p{Default_Ignorable_Code_Point}]/u.test(text);
}
