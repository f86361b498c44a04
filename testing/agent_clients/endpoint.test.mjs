// The real endpoint against outside clients over 127.0.0.1: the MCP SDK's
// client for what agents send, plain fetch and a raw socket for what the SDK
// never sends.
import assert from 'node:assert/strict';
import net from 'node:net';
import { after, before, test } from 'node:test';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

import { startHost } from './host.mjs';

const toolNames = [
  'get_balance', 'list_payments', 'get_payment', 'list_contacts', 'resolve_recipient', 'request_payment',
  'get_payment_request', 'list_payment_requests', 'cancel_payment_request', 'pay', 'prepare_payment',
  'list_waiting_payments',
];

let host;
before(async () => {
  host = await startHost();
});
after(async () => {
  // The host ends cleanly once its input closes.
  assert.equal(await host.stop(), 0);
});

function sdkClient(token) {
  const sent = [];
  const transport = new StreamableHTTPClientTransport(host.url, {
    requestInit: { headers: { Authorization: `Bearer ${token}` } },
    fetch: (url, init) => {
      sent.push({ method: init?.method ?? 'GET', headers: new Headers(init?.headers) });
      return fetch(url, init);
    },
  });
  const client = new Client({ name: 'quillmoor-test', version: '1.0.0' });
  return { client, transport, sent };
}

test('the SDK client connects, lists the twelve tools, calls get_balance and pings', async () => {
  const { client, transport, sent } = sdkClient(host.tokens.read);
  await client.connect(transport);
  assert.deepEqual(client.getServerVersion(), { name: 'Quillmoor', title: 'Quillmoor BSV wallet', version: '1' });
  const instructions = client.getInstructions();
  assert.match(instructions, /^Quillmoor is a BSV \(Bitcoin SV\) wallet\./);
  assert.match(instructions, / This wallet is on the BSV regtest, whose coins have no money value\. You can use/);
  assert.deepEqual(client.getServerCapabilities(), { tools: { listChanged: false } });

  // listTools checks the answer against the SDK's own result schema.
  const listed = await client.listTools();
  assert.deepEqual(listed.tools.map((t) => t.name), toolNames);
  assert.equal(listed.tools.find((t) => t.name === 'pay').annotations.idempotentHint, true);

  const balance = await client.callTool({ name: 'get_balance', arguments: {} });
  assert.equal(balance.isError, false);
  assert.deepEqual(balance.structuredContent, { balance_sats: 125000, spendable_sats: 120000, currency: 'BSV' });
  assert.equal(balance.content[0].text, 'The agent wallet holds 125000 sats of BSV.');
  const other = await client.callTool({ name: 'pay', arguments: {} });
  assert.equal(other.isError, true);
  assert.match(other.content[0].text, /pay/);

  assert.deepEqual(await client.ping(), {});

  // After the handshake the SDK names the version it agreed on, and the
  // endpoint takes it.
  const later = sent.filter((s) => s.method === 'POST').slice(1);
  assert.ok(later.length >= 3);
  for (const s of later) assert.equal(s.headers.get('mcp-protocol-version'), transport.protocolVersion);
  // The SDK tried to open an event stream and took the 405 as none.
  assert.ok(sent.some((s) => s.method === 'GET'));
  await client.close();
});

test('a wrong key is refused', async () => {
  const { client, transport } = sdkClient('qm_agt_not-a-key-not-a-key-not-a-key-1');
  await assert.rejects(client.connect(transport));
});

function post(body, headers = {}) {
  return fetch(host.url, {
    method: 'POST',
    headers: { Authorization: `Bearer ${host.tokens.pay}`, 'Content-Type': 'application/json', ...headers },
    body,
  });
}

// One request written by hand, for what fetch refuses to send.
function raw(request) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(Number(host.url.port), '127.0.0.1');
    let answer = '';
    socket.on('data', (d) => {
      answer += d.toString('utf8');
    });
    socket.on('end', () => resolve(answer));
    socket.on('error', reject);
    socket.write(request);
  });
}

test('what the SDK never sends gets the endpoint\'s refusals', async () => {
  const tooLarge = await post(' '.repeat(1048577));
  assert.equal(tooLarge.status, 413);
  assert.deepEqual(await tooLarge.json(), {
    jsonrpc: '2.0', id: null, error: { code: -32600, message: 'Request body too large: at most 1048576 bytes' },
  });
  const exactly = await post(JSON.stringify({ id: 1, method: 'ping' }).padEnd(1048576, ' '));
  assert.equal(exactly.status, 200);

  const bigHead = await raw(`POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: ${'b'.repeat(17 * 1024)}\r\n\r\n`);
  assert.match(bigHead, /^HTTP\/1\.1 431 /);

  const version = await post(JSON.stringify({ id: 1, method: 'ping' }), { 'MCP-Protocol-Version': '2099-01-01' });
  assert.equal(version.status, 400);
  assert.equal((await version.json()).error.message, 'Unsupported MCP-Protocol-Version: 2099-01-01');

  const twice = await raw(
    `POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer ${host.tokens.pay}\r\n` +
      'Content-Length: 0\r\nConnection: close\r\n\r\n');
  assert.match(twice, /^HTTP\/1\.1 400 /);
  assert.match(twice, /"message":"Duplicate header: host"/);

  const batch = Array.from({ length: 33 }, (_, i) => ({ jsonrpc: '2.0', id: i, method: 'ping' }));
  const many = await post(JSON.stringify(batch));
  assert.equal(many.status, 400);
  assert.equal((await many.json()).error.message, 'Batch too large: at most 32 messages');
  const enough = await post(JSON.stringify(batch.slice(0, 32)));
  assert.equal(enough.status, 200);
  assert.equal((await enough.json()).length, 32);
});
