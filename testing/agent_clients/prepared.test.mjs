// Prepared payments and the waiting list through the real endpoint and the
// real tools, with the MCP SDK's client: a prepare client's draft and its
// repeat, a read client refused, and the list of what waits for the owner
// (the host's own draft, the new one, and a pay nobody answers).
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

import { startHost } from './host.mjs';

let host;
before(async () => {
  host = await startHost();
});
after(async () => {
  assert.equal(await host.stop(), 0);
});

async function connected(level) {
  const transport = new StreamableHTTPClientTransport(host.url, {
    requestInit: { headers: { Authorization: `Bearer ${host.tokens[level]}` } },
  });
  const client = new Client({ name: 'quillmoor-test', version: '1.0.0' });
  await client.connect(transport);
  return client;
}

const text = (r) => r.content[0].text;

test('a prepare client prepares a payment above every limit, and its repeat answers the same draft', async () => {
  const prepare = await connected('prepare');
  const args = { to: 'Alice', amount_sats: 25000, reason: 'Conference ticket', request_id: 'sdk-prep-1' };
  const first = await prepare.callTool({ name: 'prepare_payment', arguments: args });
  assert.equal(first.isError, false, text(first));
  assert.match(text(first), /^Prepared: 25000 satoshis of BSV to Alice\. The owner sends it in Quillmoor \(Agent requests\); it waits until \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(\d{3})?Z\. Nothing is paid until then\.$/);
  const draft = first.structuredContent;
  assert.deepEqual(Object.keys(draft),
    ['kind', 'draft_id', 'request_id', 'to', 'amount_sats', 'currency', 'status', 'created_at', 'expires_at', 'repeat']);
  assert.equal(draft.kind, 'draft');
  assert.match(draft.draft_id, /^d_[0-9a-z]+_[0-9a-z]+$/);
  assert.equal(draft.request_id, 'sdk-prep-1');
  assert.equal(draft.to, 'Alice');
  assert.equal(draft.amount_sats, 25000);
  assert.equal(draft.currency, 'BSV');
  assert.equal(draft.status, 'waiting_for_owner');
  assert.equal(draft.repeat, false);
  assert.equal(Date.parse(draft.expires_at) - Date.parse(draft.created_at), 86400 * 1000);

  const again = await prepare.callTool({
    name: 'prepare_payment', arguments: { ...args, to: 'Carol', amount_sats: 10 },
  });
  assert.equal(again.isError, false, text(again));
  assert.match(text(again), /^Already prepared: 25000 satoshis of BSV to Alice\. /);
  assert.equal(again.structuredContent.repeat, true);
  assert.equal(again.structuredContent.draft_id, draft.draft_id);
  await prepare.close();

  const read = await connected('read');
  const refused = await read.callTool({
    name: 'prepare_payment', arguments: { ...args, request_id: 'sdk-prep-2' },
  });
  assert.equal(refused.isError, true);
  assert.equal(text(refused), 'This agent may read, but not prepare payments.');
  await read.close();
});

test('list_waiting_payments lists the drafts and the pay that waits, newest first', async () => {
  const pay = await connected('pay');
  const waiting = await pay.callTool({
    name: 'pay', arguments: { to: 'Carol', amount_sats: 6000, reason: 'Catering', request_id: 'sdk-wait-1', wait_seconds: 0 },
  });
  assert.equal(waiting.structuredContent.status, 'waiting_for_owner', text(waiting));

  const open = await pay.callTool({ name: 'list_waiting_payments', arguments: { include_finished: false } });
  assert.equal(open.isError, false, text(open));
  const items = open.structuredContent.items;
  assert.deepEqual(items.map((i) => `${i.kind} ${i.request_id} ${i.status}`), [
    'approval sdk-wait-1 waiting_for_owner',
    'draft sdk-prep-1 waiting_for_owner',
    'draft draft-1 waiting_for_owner',
  ]);
  assert.deepEqual(Object.keys(items[0]),
    ['kind', 'request_id', 'to', 'amount_sats', 'currency', 'status', 'created_at', 'reason']);
  assert.equal(items[0].to, 'Carol');
  assert.equal(items[0].amount_sats, 6000);
  assert.equal(text(open).split('\n')[0], 'approval sdk-wait-1: 6000 satoshis of BSV to Carol \u2014 waiting_for_owner');
  assert.equal(text(open).split('\n')[2], 'draft draft-1: 4200 satoshis of BSV to Carol \u2014 waiting_for_owner');

  const all = await pay.callTool({ name: 'list_waiting_payments', arguments: {} });
  assert.equal(all.structuredContent.items.length, 3, text(all));
  await pay.close();
});
