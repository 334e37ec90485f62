// A release server on the loopback interface for the updater's tests: HTTPS
// with a certificate made on the spot (trusted by the client through a CA
// file, never by turning checks off), plus a plain-HTTP twin so that a
// redirect to http has somewhere real to go.
//
// Files are served from `root`. A path prefix picks a misbehaviour:
//   /cut/NAME      announces NAME's full length, sends half, drops the connection
//   /chunked/NAME  sends NAME without a length (chunked)
//   /to-http/NAME  redirects to NAME on the plain-HTTP twin
//   /stall/NAME    sends the headers, then nothing
//
// Library use (end-to-end tests):
//   const tls = makeCertificate(dir); const keys = makeKeyPair(dir, 'release');
//   const sig = signFile(path, keys.secretKeyFile);
//   const server = await startReleaseServer({root, ...tls}); ... await server.close();
// Command line (GoogleTest): `node release-server.mjs ROOT` makes a certificate
// in ROOT/.tls, prints one JSON line {https, http, caFile} and serves until its
// standard input closes.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

// A folder for an update trial: `programme/tallimo`, a copy of `binary` the
// update may replace, and `www/`, what the release server serves.
export function programCopy(prefix, binary) {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  const programDir = path.join(work, 'programme');
  const installed = path.join(programDir, 'tallimo');
  const www = path.join(work, 'www');
  fs.mkdirSync(programDir);
  fs.mkdirSync(www);
  fs.copyFileSync(binary, installed);
  fs.chmodSync(installed, 0o755);
  return { work, programDir, installed, www };
}

export function makeCertificate(dir) {
  fs.mkdirSync(dir, { recursive: true });
  const certFile = path.join(dir, 'server.crt');
  const keyFile = path.join(dir, 'server.key');
  execFileSync('openssl', [
    'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', keyFile, '-out', certFile, '-days', '2', '-subj', '/CN=localhost',
    '-addext', 'subjectAltName=IP:127.0.0.1,DNS:localhost',
  ], { stdio: 'ignore' });
  return { certFile, keyFile, caFile: certFile };
}

// A minisign key pair without password; `pubkey` is the base64 of the
// public-key file, the form the program's configuration holds.
export function makeKeyPair(dir, name) {
  fs.mkdirSync(dir, { recursive: true });
  const publicKeyFile = path.join(dir, `${name}.pub`);
  const secretKeyFile = path.join(dir, `${name}.key`);
  execFileSync('minisign', ['-G', '-f', '-W', '-p', publicKeyFile, '-s', secretKeyFile], { stdio: 'ignore' });
  return { publicKeyFile, secretKeyFile, pubkey: fs.readFileSync(publicKeyFile).toString('base64') };
}

// The base64 of the signature file, the form a manifest carries. A release's
// trusted comment names the program, its version and its target; the updater
// refuses a signature whose comment does not name the manifest's version.
export function signFile(file, secretKeyFile, { legacy = false, version = '0.2.0', target = 'linux-x86_64',
  trustedComment = `tallimo ${version} ${target}` } = {}) {
  const sigFile = `${file}.minisig`;
  execFileSync('minisign', ['-S', ...(legacy ? ['-l'] : []), '-s', secretKeyFile, '-m', file, '-x', sigFile,
    '-t', trustedComment], { stdio: 'ignore' });
  return fs.readFileSync(sigFile).toString('base64');
}

export function manifest({ version, url, signature, notes = 'Corrections', pubDate = '2025-01-15T10:00:00Z',
  target = 'linux-x86_64' }) {
  return JSON.stringify({ version, notes, pub_date: pubDate, platforms: { [target]: { url, signature } } });
}

function serve(root, httpPortOf) {
  return (req, res) => {
    const url = new URL(req.url, 'http://x');
    let name = decodeURIComponent(url.pathname);
    let mode = 'plain';
    for (const m of ['cut', 'chunked', 'to-http', 'stall']) {
      if (name.startsWith(`/${m}/`)) {
        mode = m;
        name = name.slice(m.length + 1);
      }
    }
    if (mode === 'to-http') {
      res.writeHead(302, { Location: `http://127.0.0.1:${httpPortOf()}${name}` });
      res.end();
      return;
    }
    const file = path.resolve(root, `.${name}`);
    if (!file.startsWith(path.resolve(root) + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404);
      res.end();
      return;
    }
    const body = fs.readFileSync(file);
    if (mode === 'chunked') {
      res.writeHead(200, { 'Content-Type': 'application/octet-stream' });
      res.end(body);
      return;
    }
    res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': body.length });
    if (mode === 'stall') return;  // the client's time-out ends it
    if (mode === 'cut') {
      res.write(body.subarray(0, Math.floor(body.length / 2)), () => res.socket.destroy());
      return;
    }
    res.end(body);
  };
}

export async function startReleaseServer({ root, certFile, keyFile }) {
  let httpPort = 0;
  const handler = serve(root, () => httpPort);
  const secure = https.createServer({ cert: fs.readFileSync(certFile), key: fs.readFileSync(keyFile) }, handler);
  const plain = http.createServer(handler);
  const listen = (s) => new Promise((resolve) => s.listen(0, '127.0.0.1', () => resolve(s.address().port)));
  const httpsPort = await listen(secure);
  httpPort = await listen(plain);
  const sockets = new Set();
  for (const s of [secure, plain]) {
    s.on('connection', (c) => { sockets.add(c); c.on('close', () => sockets.delete(c)); });
  }
  return {
    httpsPort,
    httpPort,
    url: (p) => `https://127.0.0.1:${httpsPort}/${p.replace(/^\//, '')}`,
    close: () => {
      for (const c of sockets) c.destroy();
      return Promise.all([secure, plain].map((s) => new Promise((r) => s.close(r))));
    },
  };
}

if (process.argv[1] && fileURLToPath(import.meta.url) === path.resolve(process.argv[1])) {
  const root = process.argv[2];
  const tls = makeCertificate(path.join(root, '.tls'));
  const server = await startReleaseServer({ root, ...tls });
  process.stdout.write(`${JSON.stringify({ https: server.httpsPort, http: server.httpPort, caFile: tls.caFile })}\n`);
  process.stdin.on('data', () => {});
  process.stdin.on('end', () => { server.close(); process.exit(0); });
  process.stdin.on('error', () => process.exit(0));
}
