// Keys that belong to an input method (Japanese, Chinese, Korean and the
// like): Enter confirms the word being composed and Escape drops it. They
// reach the page as well, flagged as composing, or, in WebKit, just after the
// word is confirmed with the key code 229. A field acts on none of them.
export function inputMethodKey(e: { isComposing?: boolean; keyCode?: number }): boolean {
  return e.isComposing === true || e.keyCode === 229;
}
