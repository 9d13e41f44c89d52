// Test tooling: an S3 server that nobody here wrote, over HTTPS on 127.0.0.1.
// s3rver stores the objects (one bucket, "talvoro-audio") and checks the
// presigned query's parameters, access key and expiry; it does not check
// version-4 signatures, so every request first has its signature computed
// again by the minio client's own signer, from the request's host, path,
// date and expiry, and a mismatch is refused as S3 refuses it.
//
// Every line read on stdin is an object key; the answer line on stdout is its
// presigned PUT address, made with minio's presignedPutObject (15 minutes).
// The first line written is "READY {port}". Ends when stdin closes.
// Usage: node serve.mjs CERT KEY DIRECTORY
import fs from 'node:fs';
import https from 'node:https';
import readline from 'node:readline';

import * as Minio from 'minio';
import S3rver from 's3rver';

const [certFile, keyFile, directory] = process.argv.slice(2);
const bucket = 'talvoro-audio';
const credentials = { accessKey: 'S3RVER', secretKey: 'S3RVER', region: 'us-east-1' };

const s3 = new S3rver({ silent: true, directory, configureBuckets: [{ name: bucket, configs: [] }] });
await s3.configureBuckets();
const store = s3.callback();

function signerFor(host) {
  const [endPoint, port] = host.split(':');
  return new Minio.Client({ endPoint, port: Number(port) || 443, useSSL: true, pathStyle: true, ...credentials });
}

function parseAmzDate(text) {
  const m = /^(\d{4})(\d{2})(\d{2})T(\d{2})(\d{2})(\d{2})Z$/.exec(text ?? '');
  if (!m) return null;
  return new Date(Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +m[6]));
}

// The signature this request should carry, or null when it cannot have one.
async function expectedSignature(req) {
  const url = new URL(req.url, `https://${req.headers.host}`);
  const date = parseAmzDate(url.searchParams.get('X-Amz-Date'));
  const expires = Number(url.searchParams.get('X-Amz-Expires'));
  const prefix = `/${bucket}/`;
  if (!date || !expires || !url.pathname.startsWith(prefix)) return null;
  const key = decodeURIComponent(url.pathname.slice(prefix.length));
  const again = await signerFor(req.headers.host).presignedUrl(req.method, bucket, key, expires, {}, date);
  return new URL(again).searchParams.get('X-Amz-Signature');
}

function refuse(res, code, message) {
  res.writeHead(403, { 'Content-Type': 'application/xml' });
  res.end(`<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>${code}</Code><Message>${message}</Message></Error>`);
}

const server = https.createServer({ key: fs.readFileSync(keyFile), cert: fs.readFileSync(certFile) }, (req, res) => {
  const provided = new URL(req.url, 'https://x').searchParams.get('X-Amz-Signature');
  expectedSignature(req).then(
    (expected) => {
      if (provided && expected && provided === expected) return store(req, res);
      // The body is read first, so the client sees the answer and not a
      // connection closed under its upload.
      req.on('end', () =>
        refuse(res, 'SignatureDoesNotMatch', 'The request signature we calculated does not match the signature you provided.'),
      );
      req.resume();
    },
    () => {
      req.on('end', () => refuse(res, 'AccessDenied', 'Access Denied'));
      req.resume();
    },
  );
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const { port } = server.address();

const presigner = signerFor(`127.0.0.1:${port}`);
process.stdout.write(`READY ${port}\n`);
const lines = readline.createInterface({ input: process.stdin });
for await (const line of lines) {
  const key = line.trim();
  if (!key) continue;
  const url = await presigner.presignedPutObject(bucket, key, 15 * 60);
  process.stdout.write(`${url}\n`);
}
server.close();
process.exit(0);
