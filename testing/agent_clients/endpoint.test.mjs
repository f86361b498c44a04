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
  assert.equal(balance.structuredContent.balance_sats, 125000);
  assert.match(balance.content[0].text, /^Agent wallet "Agent" \(BSV regtest\): 125000 satoshis of BSV/);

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

// ---- the real tools over the host's scripted wallet ----

// The host's wallet: transaction i is i hours before 2026-09-01T10:00:00Z,
// every third one incoming, the counterparty cycling through Alice, Bob,
// Carol and one of the owner's own wallets.
const peers = ['12D3KooWAliceAgentHostPeer', '12D3KooWBobAgentHostPeer', '12D3KooWCarolAgentHostPeer', 'self:w-everyday'];
const names = ['Alice', 'bob', 'Carol', "one of the owner's own wallets"];
const txidOf = (i) => `c0ffee${String(i).padStart(58, '0')}`;
function paymentOf(i) {
  const map = {
    currency: 'BSV',
    txid: txidOf(i),
    direction: i % 3 === 0 ? 'in' : 'out',
    amount_sats: 1000 + 100 * i,
    status: i < 2 ? 'pending' : 'confirmed',
    confirmations: i < 2 ? 0 : i + 1,
    time: new Date(Date.UTC(2026, 8, 1, 10) - i * 3600000).toISOString(),
    counterparty_id: peers[i % 4],
    counterparty: names[i % 4],
  };
  if (i === 0) Object.assign(map, { note: 'coffee · ref 7K3QZ9MD', request_ref: '7K3QZ9MD' });
  return map;
}

// Equal values and the same keys in the same order, level by level.
function assertSameMap(actual, expected, where) {
  assert.deepEqual(Object.keys(actual), Object.keys(expected), `${where}: keys`);
  for (const key of Object.keys(expected)) {
    const a = actual[key];
    const e = expected[key];
    if (e !== null && typeof e === 'object' && !Array.isArray(e)) {
      assertSameMap(a, e, `${where}.${key}`);
    } else if (Array.isArray(e)) {
      assert.equal(a.length, e.length, `${where}.${key}: length`);
      e.forEach((item, n) => assertSameMap(a[n], item, `${where}.${key}[${n}]`));
    } else {
      assert.equal(a, e, `${where}.${key}`);
    }
  }
}

async function connected(token) {
  const { client, transport } = sdkClient(token);
  await client.connect(transport);
  return client;
}

test('get_balance gives the agent wallet, its limits and the spends', async () => {
  const client = await connected(host.tokens.read);
  const r = await client.callTool({ name: 'get_balance', arguments: {} });
  assert.equal(r.isError, false);
  assertSameMap(r.structuredContent, {
    wallet: 'Agent',
    wallet_id: 'w-agent',
    currency: 'BSV',
    network: 'regtest',
    balance_sats: 125000,
    balance_bsv: '0.00125000',
    on_the_way_sats: 5000,
    unconfirmed_sats: 2000,
    limits: { single_sats: 10000, day_sats: 50000, week_sats: 200000, payments_per_hour: 6, ask_above_sats: 5000 },
    spent: { day_sats: 0, week_sats: 0, payments_this_hour: 0 },
  }, 'get_balance');
  assert.equal(r.content[0].text,
    'Agent wallet "Agent" (BSV regtest): 125000 satoshis of BSV it can spend now = 0.00125000 BSV (5000 satoshis ' +
    'on the way, spendable after the next block). Coins on regtest have no money value. Spent by agents: 0 of ' +
    '50000 sats in the last 24 hours, 0 of 200000 sats in the last 7 days, 0 of 6 payments in the last hour. ' +
    'Largest single payment: 10000 sats.');
  await client.close();
});

test('list_payments is followed through its cursors to the end', async () => {
  const client = await connected(host.tokens.read);
  const seen = [];
  const cursors = [];
  let cursor;
  do {
    const r = await client.callTool({ name: 'list_payments', arguments: cursor ? { cursor } : {} });
    assert.equal(r.isError, false);
    const s = r.structuredContent;
    assert.deepEqual(Object.keys(s), ['wallet', 'wallet_id', 'payments', 'total_matching', 'next_cursor']);
    assert.equal(s.wallet, 'Agent');
    assert.equal(s.wallet_id, 'w-agent');
    assert.equal(s.total_matching, 45);
    assert.ok('next_cursor' in s);
    for (const p of s.payments) {
      assertSameMap(p, paymentOf(seen.length), `payment ${seen.length}`);
      seen.push(p.txid);
    }
    cursor = s.next_cursor;
    cursors.push(cursor);
    if (cursor) assert.ok(r.content[0].text.endsWith(`\nMore: cursor ${cursor}`));
  } while (cursor !== null);
  assert.deepEqual(cursors, ['20', '40', null]);
  assert.equal(seen.length, 45);
  assert.equal(new Set(seen).size, 45);
  await client.close();
});

test('get_payment by txid gives the payment map', async () => {
  const client = await connected(host.tokens.read);
  const r = await client.callTool({ name: 'get_payment', arguments: { txid: txidOf(4) } });
  assert.equal(r.isError, false);
  assertSameMap(r.structuredContent, paymentOf(4), 'get_payment');
  assert.equal(r.content[0].text, 'out 1400 satoshis of BSV to Alice, confirmed, 2026-09-01T06:00:00.000Z');
  const missing = await client.callTool({ name: 'get_payment', arguments: { txid: 'beef' } });
  assert.equal(missing.isError, true);
  assert.equal(missing.content[0].text, 'No payment beef in the agent wallet.');
  const draft = await client.callTool({ name: 'get_payment', arguments: { request_id: 'draft-1' } });
  assert.equal(draft.isError, false);
  assert.deepEqual(Object.keys(draft.structuredContent),
    ['kind', 'draft_id', 'request_id', 'to', 'amount_sats', 'currency', 'status', 'created_at', 'expires_at', 'repeat']);
  assert.equal(draft.structuredContent.status, 'waiting_for_owner');
  assert.equal(draft.structuredContent.amount_sats, 4200);
  assert.match(draft.content[0].text, /^Prepared: 4200 satoshis of BSV to Carol\./);
  await client.close();
});

test('list_contacts gives the three contacts with their history', async () => {
  const client = await connected(host.tokens.read);
  const sums = [0, 1, 2].map((c) => {
    const mine = Array.from({ length: 45 }, (_, i) => i).filter((i) => i % 4 === c);
    const sum = (dir) => mine.filter((i) => (i % 3 === 0) === (dir === 'in')).reduce((t, i) => t + 1000 + 100 * i, 0);
    return { name: names[c], last_payment_at: paymentOf(mine[0]).time, sent_sats: sum('out'), received_sats: sum('in'),
      skips_first_payment_question: false };
  });
  const r = await client.callTool({ name: 'list_contacts', arguments: {} });
  assert.equal(r.isError, false);
  assertSameMap(r.structuredContent, { contacts: sums }, 'list_contacts');
  assert.equal(r.content[0].text.split('\n').length, 3);
  const some = await client.callTool({ name: 'list_contacts', arguments: { search: 'ALI' } });
  assert.deepEqual(some.structuredContent.contacts.map((c) => c.name), ['Alice']);
  await client.close();
});

test('a paused host refuses get_balance', async () => {
  const paused = await startHost(['--paused']);
  try {
    const transport = new StreamableHTTPClientTransport(paused.url, {
      requestInit: { headers: { Authorization: `Bearer ${paused.tokens.read}` } },
    });
    const client = new Client({ name: 'quillmoor-test', version: '1.0.0' });
    await client.connect(transport);
    const r = await client.callTool({ name: 'get_balance', arguments: {} });
    assert.equal(r.isError, true);
    assert.equal(r.content[0].text, 'The owner has paused agent access.');
    assert.equal(r.structuredContent, undefined);
    await client.close();
  } finally {
    assert.equal(await paused.stop(), 0);
  }
});

test('an agent wallet whose history is not checked is no empty wallet, and reads once checked', async () => {
  const owed = await startHost(['--history-not-checked']);
  const notChecked =
    "The agent wallet's history is not checked yet, so its balance and payments are not known. " +
    'They are known once WhatsOnChain answers.';
  try {
    const transport = new StreamableHTTPClientTransport(owed.url, {
      requestInit: { headers: { Authorization: `Bearer ${owed.tokens.pay}` } },
    });
    const client = new Client({ name: 'quillmoor-test', version: '1.0.0' });
    await client.connect(transport);
    const reads = [
      ['get_balance', {}],
      ['list_payments', {}],
      ['get_payment', { txid: txidOf(4) }],
      ['pay', { to: 'Alice', amount_sats: 1000, reason: 'lunch', request_id: 'owed-1' }],
    ];
    for (const [name, args] of reads) {
      const r = await client.callTool({ name, arguments: args });
      assert.equal(r.isError, true, name);
      assert.deepEqual(r.content, [{ type: 'text', text: notChecked }], name);
      assert.equal(r.structuredContent, undefined, name);
    }
    // What does not read the wallet's coins answers as it does of a checked
    // wallet, but for its sums, which are not known; and a payee checked with
    // an amount would be refused for the history, never for a shortfall.
    const contacts = await client.callTool({ name: 'list_contacts', arguments: { search: 'ALI' } });
    assert.equal(contacts.isError, false);
    assert.deepEqual(contacts.structuredContent.contacts.map((c) => c.name), ['Alice']);
    assert.equal(contacts.structuredContent.contacts[0].sent_sats, null);
    assert.equal(contacts.structuredContent.contacts[0].received_sats, null);
    const payee = await client.callTool({ name: 'resolve_recipient', arguments: { to: 'Alice', amount_sats: 1000 } });
    assert.equal(payee.isError, false);
    assert.equal(payee.structuredContent.decision, 'refused');
    assert.equal(payee.structuredContent.reason, notChecked.slice(0, -1));

    await owed.control('check history');
    const balance = await client.callTool({ name: 'get_balance', arguments: {} });
    assert.equal(balance.isError, false);
    assert.equal(balance.structuredContent.balance_sats, 125000);
    const listed = await client.callTool({ name: 'list_payments', arguments: { limit: 1 } });
    assert.equal(listed.isError, false);
    assertSameMap(listed.structuredContent.payments[0], paymentOf(0), 'list_payments');
    const payment = await client.callTool({ name: 'get_payment', arguments: { txid: txidOf(4) } });
    assert.equal(payment.isError, false);
    assertSameMap(payment.structuredContent, paymentOf(4), 'get_payment');
    await client.close();
  } finally {
    assert.equal(await owed.stop(), 0);
  }
});
