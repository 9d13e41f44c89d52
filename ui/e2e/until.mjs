// Polls the page from here until `fn`, run in the page with `arg`, holds
// (waitForFunction compiles its predicate in the page, which the page's
// policy forbids for some forms).
export async function until(page, fn, arg = null, ms = 5000) {
  const end = Date.now() + ms;
  for (;;) {
    if (await page.evaluate(fn, arg)) return;
    if (Date.now() > end) throw new Error(`timed out waiting for ${String(fn)} ${arg ?? ''}`);
    await page.waitForTimeout(50);
  }
}
