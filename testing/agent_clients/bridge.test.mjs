// The agent bundle and the connection recipes from the outside: the pinned
// mcpb tool checks the bundle; the bundle's own bridge program, taken out of
// the bundle file, relays standard input and output to the real endpoint
// (steered by control lines: stop, start, revoke) and to small stub servers
// for what the endpoint never answers; the Claude Desktop recipe runs as
// written, with npm offline so that only the pinned local mcp-remote runs.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { after, before, test } from 'node:test';

const here = path.dirname(new URL(import.meta.url).pathname);
const writer = process.env.AGENT_CONNECT_WRITER;
const notRunning =
  'Quillmoor is not running, or its agent access is off. Open Quillmoor and turn on Settings > Agent access.';
const refused =
  'Quillmoor refused the access key. It may have been revoked: make a new one in Quillmoor > Settings > Agent access.';

// Lines of a child's output, awaited one at a time.
function lineReader(stream) {
  const lines = [];
  const waiting = [];
  createInterface({ input: stream }).on('line', (line) => {
    if (waiting.length > 0) waiting.shift()(line);
    else lines.push(line);
  });
  return {
    next(ms = 10000) {
      if (lines.length > 0) return Promise.resolve(lines.shift());
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error('no line within ' + ms + ' ms')), ms);
        waiting.push((line) => {
          clearTimeout(timer);
          resolve(line);
        });
      });
    },
    pending: () => lines.slice(),
  };
}

// The endpoint host, steered by lines on its standard input.
async function startHost() {
  const child = spawn(process.env.AGENT_ENDPOINT_HOST, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const out = lineReader(child.stdout);
  const nextJson = async () => {
    for (;;) {
      const line = await out.next();
      if (line.startsWith('{')) return JSON.parse(line);
    }
  };
  const info = await nextJson();
  return {
    ...info,
    async control(line) {
      child.stdin.write(line + '\n');
      assert.deepEqual(await nextJson(), { control: line });
    },
    stop: () =>
      new Promise((resolve) => {
        child.once('exit', (code, signal) => resolve(signal ? signal : code));
        child.stdin.end();
      }),
  };
}

// One bridge process; its output lines parsed, its error lines kept.
function startBridge(program, url, token) {
  const child = spawn(process.execPath, [program], {
    stdio: ['pipe', 'pipe', 'pipe'],
    env: { PATH: process.env.PATH, QUILLMOOR_URL: url, QUILLMOOR_TOKEN: token },
  });
  const out = lineReader(child.stdout);
  const errors = lineReader(child.stderr);
  const exited = new Promise((resolve) => child.once('exit', (code) => resolve(code)));
  return {
    child,
    send: (message) => child.stdin.write((typeof message === 'string' ? message : JSON.stringify(message)) + '\n'),
    next: async (ms) => JSON.parse(await out.next(ms)),
    pendingOut: () => out.pending(),
    nextError: (ms) => errors.next(ms),
    async end() {
      child.stdin.end();
      return exited;
    },
  };
}

function request(id, method, params = {}) {
  return { jsonrpc: '2.0', id, method, params };
}

const initialize = (id) =>
  request(id, 'initialize', {
    protocolVersion: '2025-06-18',
    capabilities: {},
    clientInfo: { name: 'bridge-test', version: '1.0.0' },
  });

// A stub endpoint: `answer(req, body, res)` answers each POST; it records
// the headers of every request.
async function startStub(answer) {
  const seen = [];
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (chunk) => (body += chunk));
    req.on('end', () => {
      seen.push({ headers: req.headers, body: body === '' ? null : JSON.parse(body) });
      answer(req, body, res);
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}/mcp`,
    seen,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

// A pass-through proxy in front of the endpoint that records what the
// bridge sends.
async function startRecorder(target) {
  const seen = [];
  const server = http.createServer((req, res) => {
    seen.push(req.headers);
    const upstream = http.request(
      { host: target.hostname, port: Number(target.port), method: req.method, path: req.url, headers: { ...req.headers, host: target.host } },
      (answer) => {
        res.writeHead(answer.statusCode, answer.headers);
        answer.pipe(res);
      },
    );
    upstream.on('error', () => {
      res.writeHead(502);
      res.end();
    });
    req.pipe(upstream);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}/mcp`,
    seen,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

function mcpb(...args) {
  const cli = fs.realpathSync(path.join(here, 'node_modules/.bin/mcpb'));
  return spawnSync(process.execPath, [cli, ...args], { cwd: here, encoding: 'utf8' });
}

let host;
let folder;
let bundleFile;
let bridge;
before(async () => {
  assert.ok(writer, 'AGENT_CONNECT_WRITER does not name the built agent_connect_writer');
  host = await startHost();
  folder = fs.mkdtempSync(path.join(os.tmpdir(), 'agent-bridge-test-'));
  bundleFile = path.join(folder, 'Quillmoor.mcpb');
  const made = spawnSync(writer, ['bundle', bundleFile, host.endpoint, '1.4.2'], { encoding: 'utf8' });
  assert.equal(made.status, 0, made.stderr);
  const unpacked = mcpb('unpack', bundleFile, path.join(folder, 'unpacked'));
  assert.equal(unpacked.status, 0, unpacked.stdout + unpacked.stderr);
  bridge = path.join(folder, 'unpacked', 'server', 'index.js');
  assert.ok(fs.existsSync(bridge));
});
after(async () => {
  try {
    assert.equal(await host.stop(), 0);
  } finally {
    if (folder) fs.rmSync(folder, { recursive: true, force: true });
  }
});

test('the pinned mcpb validates the manifest and reads the bundle', () => {
  const manifestFile = path.join(folder, 'unpacked', 'manifest.json');
  const valid = mcpb('validate', manifestFile);
  assert.equal(valid.status, 0, valid.stdout + valid.stderr);
  const info = mcpb('info', bundleFile);
  assert.equal(info.status, 0, info.stdout + info.stderr);
  assert.match(info.stdout + info.stderr, /quillmoor/i);
  const manifest = JSON.parse(fs.readFileSync(manifestFile, 'utf8'));
  assert.equal(manifest.server.mcp_config.env.QUILLMOOR_URL, host.endpoint);
  assert.equal(manifest.server.mcp_config.env.QUILLMOOR_TOKEN, '${user_config.token}');
  for (const token of Object.values(host.tokens)) {
    assert.equal(fs.readFileSync(bundleFile).includes(token), false);
  }
});

test('initialize, tools/list and get_balance are relayed one line each, with the version header', async () => {
  const recorder = await startRecorder(new URL(host.endpoint));
  const b = startBridge(bridge, recorder.url, host.tokens.read);
  b.send(initialize(1));
  const init = await b.next();
  assert.equal(init.id, 1);
  assert.equal(init.result.serverInfo.name, 'Quillmoor');
  const version = init.result.protocolVersion;
  b.send({ jsonrpc: '2.0', method: 'notifications/initialized' });
  b.send(request(2, 'tools/list'));
  const list = await b.next();
  assert.equal(list.id, 2);
  assert.equal(list.result.tools.length, 12);
  b.send(request(3, 'tools/call', { name: 'get_balance', arguments: {} }));
  const balance = await b.next();
  assert.equal(balance.id, 3);
  assert.equal(balance.result.isError, false);
  assert.equal(await b.end(), 0);
  assert.deepEqual(b.pendingOut(), []);
  assert.equal(recorder.seen.length, 4);
  assert.equal(recorder.seen[0]['mcp-protocol-version'], undefined);
  for (const headers of recorder.seen.slice(1)) assert.equal(headers['mcp-protocol-version'], version);
  for (const headers of recorder.seen) {
    assert.equal(headers.authorization, 'Bearer ' + host.tokens.read);
    assert.equal(headers.accept, 'application/json, text/event-stream');
    assert.equal(headers['content-type'], 'application/json');
  }
  await recorder.close();
});

test('a stopped endpoint is not running, a failing notification gets nothing, and the same bridge goes on', async () => {
  const b = startBridge(bridge, host.endpoint, host.tokens.read);
  b.send(initialize(1));
  assert.equal((await b.next()).id, 1);
  await host.control('stop');
  try {
    b.send({ jsonrpc: '2.0', method: 'notifications/initialized' });
    b.send(request(2, 'tools/list'));
    assert.deepEqual(await b.next(), { jsonrpc: '2.0', id: 2, error: { code: -32000, message: notRunning } });
  } finally {
    await host.control('start');
  }
  b.send(request(3, 'tools/list'));
  const list = await b.next();
  assert.equal(list.id, 3);
  assert.equal(list.result.tools.length, 12);
  assert.equal(await b.end(), 0);
});

test('a revoked key gets the revoked text', async () => {
  const b = startBridge(bridge, host.endpoint, host.tokens.pay);
  b.send(initialize(1));
  assert.equal((await b.next()).id, 1);
  await host.control('revoke pay');
  b.send(request(2, 'tools/list'));
  assert.deepEqual(await b.next(), { jsonrpc: '2.0', id: 2, error: { code: -32000, message: refused } });
  assert.equal(await b.end(), 0);
});

test('a line that is not JSON is reported on standard error and skipped', async () => {
  const b = startBridge(bridge, host.endpoint, host.tokens.read);
  b.send('{not json');
  b.send('   ');
  b.send(initialize(1));
  assert.equal(await b.nextError(), '[quillmoor] not JSON: {not json');
  assert.equal((await b.next()).id, 1);
  assert.equal(await b.end(), 0);
});

test('answers of every kind a server may give', async () => {
  const stub = await startStub((req, body, res) => {
    const message = JSON.parse(body);
    switch (message.method) {
      case 'stream':
        res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Mcp-Session-Id': 'session-7' });
        res.end(
          'event: message\r\ndata: {"jsonrpc":"2.0","method":"notifications/progress"}\r\n\r\n' +
            'data:\n' +
            `data: {"jsonrpc":"2.0","id":${message.id},"result":{"n":1}}\n\n`,
        );
        break;
      case 'batch':
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify([{ jsonrpc: '2.0', id: 'a', result: {} }, { jsonrpc: '2.0', id: 'b', result: {} }]));
        break;
      case 'accepted':
        res.writeHead(202);
        res.end();
        break;
      case 'broken':
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end('{oops');
        break;
      default:
        res.writeHead(500);
        res.end('no');
    }
  });
  const b = startBridge(bridge, stub.url, 'qm_agt_stub');
  b.send(request(1, 'stream'));
  assert.deepEqual(await b.next(), { jsonrpc: '2.0', method: 'notifications/progress' });
  assert.deepEqual(await b.next(), { jsonrpc: '2.0', id: 1, result: { n: 1 } });
  b.send(request(2, 'batch'));
  assert.equal((await b.next()).id, 'a');
  assert.equal((await b.next()).id, 'b');
  b.send(request(3, 'accepted'));
  b.send(request(4, 'other'));
  assert.deepEqual(await b.next(), {
    jsonrpc: '2.0',
    id: 4,
    error: { code: -32000, message: 'Quillmoor answered HTTP 500.' },
  });
  b.send(request(5, 'broken'));
  const broken = await b.next();
  assert.equal(broken.id, 5);
  assert.match(broken.error.message, /^The Quillmoor bridge failed: /);
  assert.match(await b.nextError(), /^\[quillmoor\] SyntaxError: /);
  // A failing notification and a stray response get nothing.
  b.send({ jsonrpc: '2.0', method: 'other' });
  b.send({ jsonrpc: '2.0', id: 9, result: {} });
  b.send(request(6, 'accepted'));
  assert.equal(await b.end(), 0);
  assert.deepEqual(b.pendingOut(), []);
  // The session id the stream named went with every later request.
  assert.equal(stub.seen[0].headers['mcp-session-id'], undefined);
  for (const seen of stub.seen.slice(1)) assert.equal(seen.headers['mcp-session-id'], 'session-7');
  assert.equal(stub.seen.length, 8);
  await stub.close();
});

test('the end of input waits for the queue, then exits with 0', async () => {
  let release;
  const held = new Promise((resolve) => (release = resolve));
  const stub = await startStub(async (req, body, res) => {
    await held;
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify({ jsonrpc: '2.0', id: JSON.parse(body).id, result: { late: true } }));
  });
  const b = startBridge(bridge, stub.url, 'qm_agt_stub');
  b.send(request(1, 'slow'));
  b.child.stdin.write(JSON.stringify(request(2, 'slow')));  // no line feed: still a line at the end
  const ending = b.end();
  setTimeout(release, 200);
  assert.equal(await ending, 0);
  assert.deepEqual(b.pendingOut().map((line) => JSON.parse(line).id), [1, 2]);
  await stub.close();
});

test('the Claude Desktop recipe runs as written, with the pinned mcp-remote and nothing downloaded', async () => {
  const made = spawnSync(writer, ['recipe', 'claude-desktop', host.endpoint, host.tokens.read], { encoding: 'utf8' });
  assert.equal(made.status, 0, made.stderr);
  const server = JSON.parse(made.stdout).mcpServers.quillmoor;
  assert.equal(server.command, 'npx');
  assert.equal(server.args[4], 'Authorization:${QUILLMOOR_AUTH}');
  assert.equal(server.env.QUILLMOOR_AUTH, 'Bearer ' + host.tokens.read);
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'agent-recipe-home-'));
  const env = {
    PATH: path.dirname(process.execPath) + path.delimiter + process.env.PATH,
    HOME: home,
    TMPDIR: home,
    XDG_CONFIG_HOME: path.join(home, 'config'),
    XDG_CACHE_HOME: path.join(home, 'cache'),
    MCP_REMOTE_CONFIG_DIR: path.join(home, 'mcp-auth'),
    npm_config_offline: 'true',
    npm_config_cache: path.join(home, 'npm-cache'),
    npm_config_update_notifier: 'false',
    ...server.env,
  };
  const child = spawn(server.command, server.args, { cwd: here, env, stdio: ['pipe', 'pipe', 'pipe'] });
  let errors = '';
  child.stderr.on('data', (chunk) => (errors += chunk));
  const out = lineReader(child.stdout);
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve(signal ?? code)));
  const next = async () => {
    for (;;) {
      const line = await out.next(30000);
      if (line.startsWith('{')) return JSON.parse(line);
    }
  };
  try {
    child.stdin.write(JSON.stringify(initialize(1)) + '\n');
    const init = await next();
    assert.equal(init.id, 1, errors);
    assert.equal(init.result.serverInfo.name, 'Quillmoor');
    child.stdin.write(JSON.stringify({ jsonrpc: '2.0', method: 'notifications/initialized' }) + '\n');
    child.stdin.write(JSON.stringify(request(2, 'tools/list')) + '\n');
    const list = await next();
    assert.equal(list.id, 2);
    assert.equal(list.result.tools.length, 12);
    child.stdin.write(JSON.stringify(request(3, 'tools/call', { name: 'get_balance', arguments: {} })) + '\n');
    const balance = await next();
    assert.equal(balance.id, 3);
    assert.equal(balance.result.isError, false);
  } finally {
    child.stdin.end();
    const ended = await Promise.race([exited, new Promise((resolve) => setTimeout(() => resolve('running'), 5000))]);
    if (ended === 'running') child.kill('SIGTERM');
    await exited;
    fs.rmSync(home, { recursive: true, force: true });
  }
  // Nothing was fetched: offline npm found mcp-remote in this folder.
  assert.doesNotMatch(errors, /ENOTCACHED|E404|fetch failed/);
});
