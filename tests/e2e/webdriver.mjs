// A small WebDriver client for WebKitWebDriver (the W3C protocol over HTTP on
// loopback): sessions, windows, elements, scripts. Only what the scenario uses.
import { spawn } from 'node:child_process';
import { setTimeout as sleep } from 'node:timers/promises';

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

export class WebDriverError extends Error {
  constructor(command, value) {
    super(`${command}: ${value?.error ?? 'error'}: ${value?.message ?? JSON.stringify(value)}`);
    this.code = value?.error;
  }
}

// Polls `probe` until it gives a truthy value (returned) or `timeoutMs` ends.
export async function waitFor(what, probe, { timeoutMs = 20000, intervalMs = 100 } = {}) {
  const until = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      const value = await probe();
      if (value) return value;
    } catch (e) {
      last = e;
    }
    if (Date.now() > until) {
      throw new Error(`timed out waiting for ${what}${last ? ` (last error: ${last.message})` : ''}`);
    }
    await sleep(intervalMs);
  }
}

// The driver process; it starts the program itself for each session.
export class Driver {
  static async start({ port, env, log }) {
    const child = spawn('WebKitWebDriver', [`--port=${port}`, '--host=local'], {
      env,
      stdio: ['ignore', log ?? 'ignore', log ?? 'ignore'],
    });
    const driver = new Driver(child, `http://127.0.0.1:${port}`);
    await waitFor('WebKitWebDriver', async () => (await fetch(`${driver.url}/status`)).ok, { timeoutMs: 10000 });
    return driver;
  }

  constructor(child, url) {
    this.child = child;
    this.url = url;
  }

  async session({ binary, args = [] }) {
    const body = {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } } },
    };
    const value = await call(`${this.url}/session`, 'POST', body, 'new session');
    const session = new Session(this.url, value.sessionId);
    // A script in a window that has just gone must not hold the run for the
    // default 30 s.
    await session.cmd('POST', '/timeouts', { script: 5000 });
    return session;
  }

  stop() {
    if (this.child.exitCode === null) this.child.kill('SIGTERM');
  }
}

async function call(url, method, body, what) {
  const res = await fetch(url, {
    method,
    headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await res.text();
  let parsed = null;
  try {
    parsed = JSON.parse(text);
  } catch {
    throw new WebDriverError(what, { error: `HTTP ${res.status}`, message: text });
  }
  if (!res.ok) throw new WebDriverError(what, parsed.value);
  return parsed.value;
}

export class Session {
  constructor(base, id) {
    this.base = `${base}/session/${id}`;
    this.id = id;
  }

  cmd(method, path, body) {
    return call(`${this.base}${path}`, method, body, `${method} ${path}`);
  }

  // Ends the session; the driver closes the program's windows and ends it.
  async end() {
    await this.cmd('DELETE', '');
  }

  handles() {
    return this.cmd('GET', '/window/handles');
  }
  switchTo(handle) {
    return this.cmd('POST', '/window', { handle });
  }

  // Makes the window whose page route (the part after "#") starts with
  // `route` the current one, waiting until it exists.
  async window(route, timeoutMs = 20000) {
    return waitFor(`the window of #${route}`, async () => {
      for (const h of await this.handles()) {
        await this.switchTo(h);
        const hash = await this.script('return location.hash');
        if (hash.startsWith(`#${route}`)) return h;
      }
      return null;
    }, { timeoutMs, intervalMs: 200 });
  }

  // Whether a window with that route exists now.
  async hasWindow(route) {
    for (const h of await this.handles()) {
      await this.switchTo(h);
      if ((await this.script('return location.hash')).startsWith(`#${route}`)) return true;
    }
    return false;
  }

  script(body, args = []) {
    return this.cmd('POST', '/execute/sync', { script: body, args });
  }
  scriptAsync(body, args = []) {
    return this.cmd('POST', '/execute/async', { script: body, args });
  }

  async find(css) {
    const found = await this.cmd('POST', '/element', { using: 'css selector', value: css });
    return found[ELEMENT];
  }
  async findAll(css) {
    const found = await this.cmd('POST', '/elements', { using: 'css selector', value: css });
    return found.map((f) => f[ELEMENT]);
  }

  // The first element matching `css` whose text contains `text`, waiting for it.
  async waitText(css, text, timeoutMs = 20000) {
    return waitFor(`"${text}" in ${css}`, async () => {
      const found = await this.script(
        `const [css, text] = arguments;
         for (const el of document.querySelectorAll(css)) {
           const shown = el.textContent.replace(/\\s+/g, ' ');
           if (shown.includes(text) && el.getClientRects().length > 0) return el;
         }
         return null;`,
        [css, text],
      );
      return found ? found[ELEMENT] : null;
    }, { timeoutMs });
  }

  // Clicks the button (or link) showing `text`, once it is there and enabled.
  async clickText(text, css = 'button, a, [role="button"]', timeoutMs = 20000) {
    const el = await waitFor(`an enabled "${text}"`, async () => {
      const id = await this.waitText(css, text, timeoutMs);
      const enabled = await this.cmd('GET', `/element/${id}/enabled`);
      return enabled ? id : null;
    }, { timeoutMs });
    await this.cmd('POST', `/element/${el}/click`, {});
    return el;
  }

  click(id) {
    return this.cmd('POST', `/element/${id}/click`, {});
  }
  async type(id, text) {
    await this.cmd('POST', `/element/${id}/clear`, {});
    await this.cmd('POST', `/element/${id}/value`, { text });
  }
  text(id) {
    return this.cmd('GET', `/element/${id}/text`);
  }
  bodyText() {
    // Non-breaking spaces read as spaces.
    return this.script("return document.body.innerText.replace(/[ \\u00a0]+/g, ' ')");
  }
  async waitBody(text, timeoutMs = 20000) {
    return waitFor(`"${text}" on the page ${''}`, async () => (await this.bodyText()).includes(text), { timeoutMs });
  }
  // Two animation frames: what was just changed has been painted.
  painted() {
    return this.scriptAsync(
      'const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));',
    );
  }
}
