#!/usr/bin/env node
// Quillmoor's bridge for agent apps that start their MCP servers as programs:
// it reads JSON-RPC messages from standard input, one per line, relays each
// to Quillmoor's agent endpoint on this computer over HTTP, and writes every
// reply to standard output, one per line. It keeps nothing on disk and talks
// to nothing but the endpoint.
'use strict';

const ENDPOINT = process.env.QUILLMOOR_URL || 'http://127.0.0.1:47321/mcp';
const TOKEN = process.env.QUILLMOOR_TOKEN || '';

const NOT_RUNNING =
  'Quillmoor is not running, or its agent access is off. Open Quillmoor and turn on Settings > Agent access.';
const REFUSED =
  'Quillmoor refused the access key. It may have been revoked: make a new one in Quillmoor > Settings > Agent access.';

// The protocol version the endpoint agreed to, and the session it named.
let protocolVersion = null;
let sessionId = null;
// One forwarding at a time, in the order the lines came.
let queue = Promise.resolve();
let buffer = '';

function writeLine(value) {
  process.stdout.write(JSON.stringify(value) + '\n');
}

function isRequest(message) {
  return (
    message !== null &&
    typeof message === 'object' &&
    !Array.isArray(message) &&
    typeof message.method === 'string' &&
    message.id !== undefined &&
    message.id !== null
  );
}

// Only a request gets an answer: notifications and stray responses get none.
function answerError(message, text) {
  if (!isRequest(message)) return;
  writeLine({ jsonrpc: '2.0', id: message.id, error: { code: -32000, message: text } });
}

function repliesOf(contentType, body) {
  const replies = [];
  if (contentType.includes('text/event-stream')) {
    for (const raw of body.split('\n')) {
      const line = raw.endsWith('\r') ? raw.slice(0, -1) : raw;
      if (!line.startsWith('data:')) continue;
      const data = line.slice(5).trim();
      if (data !== '') replies.push(JSON.parse(data));
    }
  } else if (body.trim() !== '') {
    const parsed = JSON.parse(body);
    if (Array.isArray(parsed)) replies.push(...parsed);
    else replies.push(parsed);
  }
  return replies;
}

async function forward(message) {
  try {
    const headers = {
      'Content-Type': 'application/json',
      Accept: 'application/json, text/event-stream',
      Authorization: 'Bearer ' + TOKEN,
    };
    if (protocolVersion !== null) headers['MCP-Protocol-Version'] = protocolVersion;
    if (sessionId !== null) headers['Mcp-Session-Id'] = sessionId;
    let response;
    try {
      response = await fetch(ENDPOINT, { method: 'POST', headers, body: JSON.stringify(message) });
    } catch {
      answerError(message, NOT_RUNNING);
      return;
    }
    const session = response.headers.get('mcp-session-id');
    if (session) sessionId = session;
    if (response.status === 202) {
      await response.body?.cancel();
      return;
    }
    if (response.status === 401) {
      await response.body?.cancel();
      answerError(message, REFUSED);
      return;
    }
    if (!response.ok) {
      await response.body?.cancel();
      answerError(message, 'Quillmoor answered HTTP ' + response.status + '.');
      return;
    }
    const body = await response.text();
    const replies = repliesOf(response.headers.get('content-type') || '', body);
    for (const reply of replies) {
      if (
        message !== null &&
        typeof message === 'object' &&
        message.method === 'initialize' &&
        reply !== null &&
        typeof reply === 'object' &&
        reply.result !== null &&
        typeof reply.result === 'object' &&
        typeof reply.result.protocolVersion === 'string'
      ) {
        protocolVersion = reply.result.protocolVersion;
      }
      writeLine(reply);
    }
  } catch (error) {
    process.stderr.write('[quillmoor] ' + String(error) + '\n');
    answerError(message, 'The Quillmoor bridge failed: ' + (error && error.message !== undefined ? error.message : String(error)));
  }
}

function takeLine(raw) {
  const line = raw.trim();
  if (line === '') return;
  let message;
  try {
    message = JSON.parse(line);
  } catch {
    process.stderr.write('[quillmoor] not JSON: ' + line + '\n');
    return;
  }
  queue = queue.then(() => forward(message));
}

process.stdin.setEncoding('utf8');
process.stdin.on('data', (chunk) => {
  buffer += chunk;
  let end = buffer.indexOf('\n');
  while (end !== -1) {
    takeLine(buffer.slice(0, end));
    buffer = buffer.slice(end + 1);
    end = buffer.indexOf('\n');
  }
});
process.stdin.on('end', () => {
  // A last line without its line feed is still a line.
  takeLine(buffer);
  buffer = '';
  queue.then(() => process.stdout.write('', () => process.exit(0)));
});
