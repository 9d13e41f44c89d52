// Finding words in text regardless of letter case.

// Where `needle` first occurs in `text`, ignoring case, as positions of the
// text itself. Lower-casing can make a character longer ("İ" becomes "i̇"),
// so the match found in the lowered text is mapped back onto the whole
// characters of the text that it covers.
export function findIgnoringCase(text: string, needle: string): { from: number; to: number } | null {
  const at = text.toLowerCase().indexOf(needle.toLowerCase());
  if (at < 0) return null;
  const end = at + needle.toLowerCase().length;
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
