// Paying and asking to be paid through the real endpoint and the real tools,
// with the MCP SDK's client: the recipient check with an amount, payment
// requests from a pay client (and a read client refused), and pays whose
// owner's approvals the host answers by script: yes or no a second after
// the question, or never.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

import { startHost } from './host.mjs';

const hosts = {};
before(async () => {
  hosts.never = await startHost();
  hosts.yes = await startHost(['--approvals=yes']);
  hosts.no = await startHost(['--approvals=no']);
});
after(async () => {
  for (const host of Object.values(hosts)) assert.equal(await host.stop(), 0);
});

async function connected(host, level) {
  const transport = new StreamableHTTPClientTransport(host.url, {
    requestInit: { headers: { Authorization: `Bearer ${host.tokens[level]}` } },
  });
  const client = new Client({ name: 'quillmoor-test', version: '1.0.0' });
  await client.connect(transport);
  return client;
}

const text = (r) => r.content[0].text;

test('resolve_recipient with an amount tells what pay would do', async () => {
  const pay = await connected(hosts.never, 'pay');
  const big = await pay.callTool({ name: 'resolve_recipient', arguments: { to: 'carol', amount_sats: 6000 } });
  assert.equal(big.isError, false);
  assert.deepEqual(big.structuredContent, {
    valid: true, name: 'Carol', kind: 'contact', detail: 'In your contacts',
    route: 'direct with proof, or their mailbox when offline',
    decision: 'would_ask_owner', reason: 'Above your "ask me" limit of 5000 sats',
  });
  assert.equal(text(big), 'Carol: In your contacts. Paying 6000 satoshis of BSV would ask the owner first: Above ' +
    'your "ask me" limit of 5000 sats.');
  const huge = await pay.callTool({ name: 'resolve_recipient', arguments: { to: 'Carol', amount_sats: 200000 } });
  assert.equal(huge.structuredContent.decision, 'refused');
  assert.equal(huge.structuredContent.reason, 'Not enough in the agent wallet: 125000 sats it can spend now');
  const address = await pay.callTool({ name: 'resolve_recipient', arguments: { to: '1BoatSLRHtKNngkdXEeobR76b53LETtpyT' } });
  assert.equal(address.isError, false);
  assert.equal(address.structuredContent.valid, false);
  assert.match(text(address), /^Not payable: Agents cannot pay plain BSV addresses\./);
  await pay.close();

  const read = await connected(hosts.never, 'read');
  const r = await read.callTool({ name: 'resolve_recipient', arguments: { to: 'Alice', amount_sats: 100 } });
  assert.equal(r.structuredContent.decision, 'refused');
  assert.equal(r.structuredContent.reason, 'This agent may read, but not pay');
  await read.close();
});

test('a pay client asks to be paid, follows the request and cancels it; a read client may not ask', async () => {
  const pay = await connected(hosts.never, 'pay');
  const made = await pay.callTool({
    name: 'request_payment', arguments: { amount_sats: 2500, note: 'Invoice 7', request_id: 'sdk-req-1' },
  });
  assert.equal(made.isError, false);
  const request = made.structuredContent;
  assert.deepEqual(Object.keys(request), ['ref', 'request_id', 'status', 'currency', 'amount_sats', 'note', 'link',
    'created_at', 'expires_at', 'paid_sats', 'txids', 'requested_by']);
  assert.match(request.ref, /^[0-9A-HJKMNP-TV-Z]{8}$/);
  assert.equal(request.status, 'open');
  assert.equal(request.amount_sats, 2500);
  assert.equal(request.requested_by, 'pay agent');
  assert.ok(request.link.length > 0);
  assert.equal(text(made), 'Give this Quillmoor payment link to the payer. It is paid in BSV, from a BSV wallet, into ' +
    `the agent wallet. Ref ${request.ref}; open until ${request.expires_at}:\n${request.link}`);
  // 24 hours by default.
  assert.equal(Date.parse(request.expires_at) - Date.parse(request.created_at), 86400000);

  const again = await pay.callTool({ name: 'request_payment', arguments: { amount_sats: 99, request_id: 'sdk-req-1' } });
  assert.equal(again.structuredContent.repeat, true);
  assert.equal(again.structuredContent.ref, request.ref);
  assert.ok(text(again).startsWith('You made this request already (request_id sdk-req-1). '));

  const got = await pay.callTool({ name: 'get_payment_request', arguments: { ref: request.ref.toLowerCase() } });
  assert.equal(got.isError, false);
  assert.equal(got.structuredContent.ref, request.ref);
  const listed = await pay.callTool({ name: 'list_payment_requests', arguments: { status: 'open' } });
  assert.deepEqual(listed.structuredContent.requests.map((q) => q.ref), [request.ref]);
  assert.equal(listed.structuredContent.total_matching, 1);
  const refused = await pay.callTool({ name: 'list_payment_requests', arguments: { status: 'Open' } });
  assert.equal(refused.isError, true);
  assert.equal(text(refused), 'status is open, paid, expired or cancelled.');

  const cancelled = await pay.callTool({ name: 'cancel_payment_request', arguments: { request_id: 'sdk-req-1' } });
  assert.equal(cancelled.isError, false);
  assert.equal(cancelled.structuredContent.status, 'cancelled');
  assert.equal(text(cancelled), `Cancelled payment request ${request.ref}. Tell the payer: a payment to its link ` +
    'still arrives, and shows as paid late.');
  const twice = await pay.callTool({ name: 'cancel_payment_request', arguments: { ref: request.ref } });
  assert.equal(twice.isError, false);
  assert.equal(text(twice), `Payment request ${request.ref} is cancelled already: nothing to cancel.`);
  await pay.close();

  const read = await connected(hosts.never, 'read');
  const no = await read.callTool({ name: 'request_payment', arguments: { amount_sats: 100 } });
  assert.equal(no.isError, true);
  assert.equal(text(no), 'This agent may read, but not ask to be paid.');
  const noCancel = await read.callTool({ name: 'cancel_payment_request', arguments: { ref: request.ref } });
  assert.equal(noCancel.isError, true);
  assert.equal(text(noCancel), 'This agent may read, but not cancel payment requests.');
  // Reading stays open to it.
  const seen = await read.callTool({ name: 'get_payment_request', arguments: { ref: request.ref } });
  assert.equal(seen.isError, false);
  await read.close();
});

test('pays answered yes by the owner are paid, and then one within the limits is paid at once', async () => {
  const pay = await connected(hosts.yes, 'pay');
  const above = await pay.callTool({
    name: 'pay', arguments: { to: 'Carol', amount_sats: 6000, reason: 'Catering', request_id: 'sdk-pay-1' },
  });
  assert.equal(above.isError, false, text(above));
  assert.equal(above.structuredContent.status, 'paid');
  assert.equal(above.structuredContent.amount_sats, 6000);
  assert.match(text(above), /^Paid 6000 satoshis of BSV to Carol\./);
  // Carol has been paid before now: a small payment needs nobody.
  const small = await pay.callTool({
    name: 'pay', arguments: { to: 'Carol', amount_sats: 300, reason: 'Tip', request_id: 'sdk-pay-2', wait_seconds: 0 },
  });
  assert.equal(small.isError, false, text(small));
  assert.equal(small.structuredContent.status, 'paid');
  // The same request id again is not paid twice.
  const repeat = await pay.callTool({
    name: 'pay', arguments: { to: 'Carol', amount_sats: 300, reason: 'Tip', request_id: 'sdk-pay-2' },
  });
  assert.ok(text(repeat).startsWith('Already paid under request_id sdk-pay-2'), text(repeat));
  await pay.close();
});

test('a pay the owner says no to is refused', async () => {
  const pay = await connected(hosts.no, 'pay');
  const r = await pay.callTool({
    name: 'pay', arguments: { to: 'Carol', amount_sats: 6000, reason: 'Catering', request_id: 'sdk-pay-3' },
  });
  assert.equal(r.isError, true);
  assert.equal(text(r), 'The owner said no.');
  await pay.close();
});

test('a pay nobody answers waits for the owner and is followed by get_payment', async () => {
  const pay = await connected(hosts.never, 'pay');
  const r = await pay.callTool({
    name: 'pay', arguments: { to: 'Carol', amount_sats: 6000, reason: 'Catering', request_id: 'sdk-pay-4', wait_seconds: 0 },
  });
  assert.equal(r.isError, false, text(r));
  assert.equal(r.structuredContent.status, 'waiting_for_owner');
  assert.equal(r.structuredContent.request_id, 'sdk-pay-4');
  assert.match(text(r), /Check with get_payment \(request_id sdk-pay-4\) or list_waiting_payments; do not pay again\.$/);
  const followed = await pay.callTool({ name: 'get_payment', arguments: { request_id: 'sdk-pay-4' } });
  assert.equal(followed.isError, false, text(followed));
  assert.equal(followed.structuredContent.request_id, 'sdk-pay-4');
  assert.equal(followed.structuredContent.status, 'waiting_for_owner');
  await pay.close();

  const prepare = await connected(hosts.never, 'prepare');
  const refused = await prepare.callTool({ name: 'pay', arguments: { to: 'Carol', amount_sats: 100, reason: 'x', request_id: 'sdk-pay-5' } });
  assert.equal(refused.isError, true);
  assert.match(text(refused), /^This agent may not pay\. Use prepare_payment/);
  await prepare.close();
});

test('a prepare client prepares a payment once and finds it in the waiting list', async () => {
  const prepare = await connected(hosts.never, 'prepare');
  const args = { to: 'Carol', amount_sats: 4000, reason: 'Lunch', request_id: 'sdk-prep-1' };
  const first = await prepare.callTool({ name: 'prepare_payment', arguments: args });
  assert.equal(first.isError, false, text(first));
  assert.ok(text(first).startsWith('Prepared: '), text(first));
  assert.equal(first.structuredContent.request_id, 'sdk-prep-1');
  const again = await prepare.callTool({ name: 'prepare_payment', arguments: { ...args, amount_sats: 10 } });
  assert.ok(text(again).startsWith('Already prepared: '), text(again));
  assert.equal(again.structuredContent.repeat, true);
  assert.equal(again.structuredContent.draft_id, first.structuredContent.draft_id);
  assert.equal(again.structuredContent.amount_sats, 4000);

  const waiting = await prepare.callTool({ name: 'list_waiting_payments', arguments: { include_finished: false } });
  assert.equal(waiting.isError, false, text(waiting));
  const ids = waiting.structuredContent.items.map((item) => item.request_id);
  assert.ok(ids.includes('sdk-prep-1'), ids.join());
  assert.ok(ids.includes('draft-1'), ids.join());
  await prepare.close();
});
