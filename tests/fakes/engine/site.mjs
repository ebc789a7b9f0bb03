// The shop's site as the browser sees it: https://shop.torvanel.com/ served from a folder by an
// HTTPS server of the broker's own on loopback. Its certificate is made at start for this run
// alone, and Chromium trusts it only through the hash of its public key, so no system trust
// store is touched and no other certificate error is waved through.
import { execFileSync } from 'node:child_process';
import { createHash, createPublicKey } from 'node:crypto';
import { readFileSync, statSync } from 'node:fs';
import { createServer } from 'node:https';
import path from 'node:path';

export const SITE_HOST = 'shop.torvanel.com';

// { key, cert, spki } where spki is the base64 SHA-256 of the certificate's public key, the
// form --ignore-certificate-errors-spki-list takes.
export function makeCertificate(folder) {
  const keyFile = path.join(folder, 'site.key');
  const certFile = path.join(folder, 'site.crt');
  execFileSync('openssl', [
    'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', keyFile, '-out', certFile, '-days', '2', '-subj', `/CN=${SITE_HOST}`,
    '-addext', `subjectAltName=DNS:${SITE_HOST}`,
  ], { stdio: ['ignore', 'ignore', 'pipe'] });
  const cert = readFileSync(certFile);
  const spkiDer = createPublicKey(cert).export({ type: 'spki', format: 'der' });
  return {
    key: readFileSync(keyFile),
    cert,
    spki: createHash('sha256').update(spkiDer).digest('base64'),
  };
}

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.htm': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8', '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8', '.json': 'application/json', '.txt': 'text/plain; charset=utf-8',
  '.svg': 'image/svg+xml', '.png': 'image/png', '.jpg': 'image/jpeg', '.jpeg': 'image/jpeg',
  '.gif': 'image/gif', '.webp': 'image/webp', '.ico': 'image/x-icon', '.woff2': 'font/woff2',
  '.wasm': 'application/wasm',
};

// Resolves with { port, close() } once listening on 127.0.0.1. `folder` may be null: every path
// is then missing. Each request is logged, so a run can show what the site was asked for.
export function startSite({ folder, certificate, log }) {
  const root = folder ? path.resolve(folder) : null;
  const server = createServer({ key: certificate.key, cert: certificate.cert }, (req, res) => {
    const pathname = decodeURIComponent(new URL(req.url, 'https://x').pathname);
    log(`site: ${req.method} ${req.url}`);
    let file = root && path.join(root, pathname === '/' ? 'index.html' : pathname);
    // A path may only name a file inside the folder.
    if (file && file !== root && !file.startsWith(root + path.sep)) file = null;
    let body = null;
    try {
      if (file && statSync(file).isFile()) body = readFileSync(file);
    } catch { /* missing: a 404 below */ }
    const headers = { 'Cache-Control': 'no-store' };
    if (!body) {
      res.writeHead(404, { ...headers, 'Content-Type': 'text/html; charset=utf-8' });
      res.end('<!doctype html><title>404</title><p>Not found');
      return;
    }
    headers['Content-Type'] = TYPES[path.extname(file).toLowerCase()] || 'application/octet-stream';
    res.writeHead(200, headers);
    res.end(req.method === 'HEAD' ? undefined : body);
  });
  server.on('tlsClientError', () => {});
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      resolve({
        port: server.address().port,
        close: () => { server.closeAllConnections?.(); server.close(); },
      });
    });
  });
}
