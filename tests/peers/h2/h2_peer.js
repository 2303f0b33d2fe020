// An HTTP/2 server over TLS (HTTP/1.1 too, for clients that do not offer
// h2), for the HTTP client's tests. Prints "port N" once it listens,
// "open /hang" when that request arrives, and "closed <path>" whenever a
// request ends before it was answered.
//   node h2_peer.js cert.pem key.pem
'use strict';
const crypto = require('crypto');
const fs = require('fs');
const http2 = require('http2');

const [certFile, keyFile] = process.argv.slice(2);
const server = http2.createSecureServer(
  {cert: fs.readFileSync(certFile), key: fs.readFileSync(keyFile), allowHTTP1: true},
  (req, res) => {
    const answered = () => res.writableEnded;
    req.on('close', () => { if (!answered()) console.log('closed ' + req.url); });
    if (req.url === '/proto') {
      res.setHeader('content-type', 'text/plain');
      res.end('http/' + req.httpVersion);
    } else if (req.url === '/sse') {
      res.writeHead(200, {'content-type': 'text/event-stream'});
      let i = 0;
      const t = setInterval(() => {
        res.write('data: ' + i + '\n\n');
        if (++i === 3) { clearInterval(t); res.end(); }
      }, 20);
      req.on('close', () => clearInterval(t));
    } else if (req.url === '/hang') {
      console.log('open /hang');  // and never answered
    } else if (req.url === '/upload') {
      const h = crypto.createHash('sha256');
      let n = 0;
      req.on('data', (d) => { n += d.length; h.update(d); });
      req.on('end', () => res.end((req.headers['content-type'] || '').split(';')[0] + ' ' + n + ' ' + h.digest('hex')));
    } else {
      res.statusCode = 404;
      res.end();
    }
  });
server.listen(0, '127.0.0.1', () => console.log('port ' + server.address().port));
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
