// A stand-in for the real-time speech-to-text provider, for tests only: a
// WebSocket server (Node's `ws`, so the program's Beast client is not checked
// only against itself) over HTTPS on 127.0.0.1 with the test certificate.
//
// It checks what the provider relies on: the "Authorization: Bearer {key}"
// header, the configuration message first, binary audio of whole 16-bit
// samples, the empty text frame at the end; and it plays scripted answers:
// token messages after so many audio bytes, pings, drops, closes, refused or
// stalled upgrades, and the replies to the end of the audio.
//
// Control: one JSON command per line on stdin; one JSON event per line on
// stdout, the first {"event":"ready","port":N}.
//   {"cmd":"keys","accept":["k1"]}          accepted keys (empty: any)
//   {"cmd":"connection","n":2,"refuse":401} how the 2nd upgrade is answered
//        (or "match": text, the first upgrade whose Authorization contains it):
//        "refuse": status | "redirect": url | "stall": true |
//        "steps": [{"after_bytes":B, "send":{...}} | {"after_bytes":B,"ping":"p"} |
//                  {"after_bytes":B,"drop":true} | {"after_bytes":B,"close":1011}],
//        "on_end": [messages answering the end of audio] (default: finished),
//        "stall_end": true (no answer to the end of audio)
//   {"cmd":"report","id":x}                 -> {"event":"report","id":x,"connections":[...]}
'use strict';

const fs = require('fs');
const https = require('https');
const readline = require('readline');
const { WebSocketServer } = require('ws');

function arg(name) {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : undefined;
}

const cert = fs.readFileSync(arg('--cert'));
const key = fs.readFileSync(arg('--key'));

const plans = new Map(); // connection number -> plan
const keyed = []; // plans for the first upgrade whose Authorization contains `match`
let acceptedKeys = [];
let upgrades = 0;
const connections = []; // reports, in upgrade order

function emit(obj) {
  process.stdout.write(JSON.stringify(obj) + '\n');
}

const EXPECTED = {
  audio_format: (v) => v === 'pcm_s16le',
  context: (v) => v && typeof v === 'object' && Array.isArray(v.terms) && Object.keys(v).length === 1 &&
    v.terms.every((t) => typeof t === 'string'),
  enable_endpoint_detection: (v) => v === true,
  enable_speaker_diarization: (v) => typeof v === 'boolean',
  language_hints: (v) => Array.isArray(v) && v.length > 0 && v.every((t) => typeof t === 'string'),
  model: (v) => typeof v === 'string' && v.length > 0,
  num_channels: (v) => v === 1,
  sample_rate: (v) => v === 16000,
};

function configProblems(text) {
  let obj;
  try {
    obj = JSON.parse(text);
  } catch (e) {
    return ['configuration is not JSON'];
  }
  if (!obj || typeof obj !== 'object' || Array.isArray(obj)) return ['configuration is not an object'];
  const problems = [];
  const keys = Object.keys(obj);
  const sorted = [...keys].sort();
  if (keys.join(',') !== sorted.join(',')) problems.push('configuration keys are not in byte order');
  for (const k of keys) {
    if (!(k in EXPECTED)) problems.push('unknown configuration key ' + k);
    else if (!EXPECTED[k](obj[k])) problems.push('bad configuration value ' + k);
  }
  for (const k of Object.keys(EXPECTED)) {
    if (k !== 'context' && !(k in obj)) problems.push('missing configuration key ' + k);
  }
  return problems;
}

const server = https.createServer({ cert, key }, (req, res) => {
  res.writeHead(404);
  res.end();
});
const wss = new WebSocketServer({ noServer: true, perMessageDeflate: false, maxPayload: 16 * 1024 * 1024 });

server.on('upgrade', (req, socket, head) => {
  const n = ++upgrades;
  const auth = req.headers['authorization'] || null;
  let plan = plans.get(n);
  if (!plan) {
    const i = keyed.findIndex((p) => auth && auth.includes(p.match));
    plan = i >= 0 ? keyed.splice(i, 1)[0] : {};
  }
  const report = {
    n,
    path: req.url,
    authorization: auth,
    upgraded: false,
    config: null,
    frames: [],
    text_frames: 0,
    bytes: 0,
    pongs: [],
    pings: 0,
    end_received: false,
    closed: false,
    violations: [],
  };
  connections.push(report);
  emit({ event: 'upgrade', n, path: req.url, authorization: auth });

  if (plan.stall) return; // the socket stays open and unanswered
  if (plan.refuse) {
    socket.end(`HTTP/1.1 ${plan.refuse} Refused\r\nContent-Length: 0\r\nConnection: close\r\n\r\n`);
    return;
  }
  if (plan.redirect) {
    socket.end(`HTTP/1.1 302 Found\r\nLocation: ${plan.redirect}\r\nContent-Length: 0\r\nConnection: close\r\n\r\n`);
    return;
  }
  const m = /^Bearer (.+)$/.exec(auth || '');
  if (!m || (acceptedKeys.length > 0 && !acceptedKeys.includes(m[1]))) {
    report.violations.push('bad authorization');
    socket.end('HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\nConnection: close\r\n\r\n');
    return;
  }
  wss.handleUpgrade(req, socket, head, (ws) => {
    report.upgraded = true;
    run(ws, plan, report);
  });
});

function run(ws, plan, report) {
  const steps = (plan.steps || []).map((s) => ({ ...s, done: false }));
  let ended = false;

  function doStep(s) {
    if (s.send !== undefined) ws.send(typeof s.send === 'string' ? s.send : JSON.stringify(s.send));
    if (s.ping !== undefined) ws.ping(Buffer.from(String(s.ping)));
    if (s.drop) ws.terminate();
    if (s.close !== undefined) ws.close(s.close);
  }
  function dueSteps() {
    for (const s of steps) {
      if (!s.done && report.config !== null && report.bytes >= (s.after_bytes || 0)) {
        s.done = true;
        doStep(s);
      }
    }
  }

  ws.on('message', (data, isBinary) => {
    if (ended) {
      report.violations.push('frame after the end of audio');
      return;
    }
    if (!isBinary) {
      report.text_frames++;
      const text = data.toString('utf8');
      if (report.config === null) {
        report.config = text;
        for (const p of configProblems(text)) report.violations.push(p);
        dueSteps();
        return;
      }
      if (text.length === 0) {
        ended = true;
        report.end_received = true;
        emit({ event: 'end', n: report.n });
        if (plan.stall_end) return;
        const answers = plan.on_end || [{ tokens: [], finished: true }];
        for (const a of answers) ws.send(typeof a === 'string' ? a : JSON.stringify(a));
        return;
      }
      report.violations.push('unexpected text frame');
      return;
    }
    if (report.config === null) report.violations.push('audio before the configuration');
    if (data.length % 2 !== 0) report.violations.push('audio frame of an odd length');
    report.frames.push(data.length);
    report.bytes += data.length;
    dueSteps();
  });
  ws.on('pong', (payload) => report.pongs.push(payload.toString('utf8')));
  // `ws` answers each ping with a pong of its payload by itself, as RFC 6455
  // asks of every peer.
  ws.on('ping', () => report.pings++);
  ws.on('close', () => {
    report.closed = true;
    emit({ event: 'closed', n: report.n });
  });
  ws.on('error', () => {});
}

const rl = readline.createInterface({ input: process.stdin });
rl.on('line', (line) => {
  let c;
  try {
    c = JSON.parse(line);
  } catch (e) {
    emit({ event: 'error', message: 'bad command' });
    return;
  }
  if (c.cmd === 'keys') acceptedKeys = c.accept || [];
  else if (c.cmd === 'connection' && c.match) keyed.push(c);
  else if (c.cmd === 'connection') plans.set(c.n, c);
  else if (c.cmd === 'report') emit({ event: 'report', id: c.id, connections });
  else emit({ event: 'error', message: 'unknown command' });
});
rl.on('close', () => process.exit(0));

server.listen(0, '127.0.0.1', () => emit({ event: 'ready', port: server.address().port }));
