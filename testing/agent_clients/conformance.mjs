// The conformance suite's server scenarios against the real endpoint,
// through the proxy that adds the bearer token. Scenarios that cannot pass
// are listed with their reasons in conformance-baseline.yml; the suite fails
// on a listed one that has started to pass, so the list stays exact.
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

import { startAuthProxy } from './auth-proxy.mjs';
import { startHost } from './host.mjs';

const here = fileURLToPath(new URL('.', import.meta.url));
const cli = `${here}node_modules/@modelcontextprotocol/conformance/dist/index.js`;

function run(args) {
  const result = spawnSync(process.execPath, [cli, ...args], { cwd: here, stdio: 'inherit' });
  return result.status ?? 1;
}

const host = await startHost();
let status = 1;
try {
  const proxy = await startAuthProxy(host.url, host.tokens.read);
  try {
    status = run(['list', '--server']);
    if (status === 0) {
      status = await new Promise((resolve) => {
        // Asynchronous, so the proxy keeps serving while the suite runs.
        import('node:child_process').then(({ spawn }) => {
          const child = spawn(
            process.execPath,
            [cli, 'server', '--url', proxy.url, '--suite', 'all', '--expected-failures', `${here}conformance-baseline.yml`],
            { cwd: here, stdio: 'inherit' },
          );
          child.on('exit', (code) => resolve(code ?? 1));
        });
      });
    }
  } finally {
    await proxy.close();
  }
} finally {
  const ended = await host.stop();
  if (ended !== 0) status = 1;
}
process.exit(status);
