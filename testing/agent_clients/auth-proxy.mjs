// A reverse proxy on 127.0.0.1 for checkers that cannot send an
// Authorization header: it adds "Bearer " and the token and forwards every
// other header as it came (Host and Origin included, so the endpoint still
// sees a foreign Host), then hands the answer back as it came.
import http from 'node:http';

export function startAuthProxy(target, token) {
  const server = http.createServer((req, res) => {
    const headers = [];
    for (let i = 0; i < req.rawHeaders.length; i += 2) {
      if (req.rawHeaders[i].toLowerCase() === 'authorization') continue;
      headers.push(req.rawHeaders[i], req.rawHeaders[i + 1]);
    }
    headers.push('Authorization', `Bearer ${token}`);
    const upstream = http.request(
      { host: '127.0.0.1', port: Number(target.port), method: req.method, path: req.url, headers, setHost: false },
      (answer) => {
        res.writeHead(answer.statusCode, answer.rawHeaders);
        answer.pipe(res);
      },
    );
    upstream.on('error', () => {
      res.writeHead(502);
      res.end();
    });
    req.pipe(upstream);
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolve({ url: `http://127.0.0.1:${port}${target.pathname}`, close: () => new Promise((r) => server.close(r)) });
    });
  });
}
