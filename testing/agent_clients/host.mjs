// Starts the built agent_endpoint_host (named by AGENT_ENDPOINT_HOST) and
// gives its endpoint and tokens; the host stops when its standard input
// closes. `args` are the host's options (such as '--paused').
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';

export async function startHost(args = []) {
  const path = process.env.AGENT_ENDPOINT_HOST;
  if (!path) throw new Error('AGENT_ENDPOINT_HOST does not name the built agent_endpoint_host');
  const child = spawn(path, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: child.stdout });
  const info = await new Promise((resolve, reject) => {
    child.once('exit', (code) => reject(new Error(`agent_endpoint_host ended with ${code}`)));
    // Its debug lines share standard output; the JSON line is the one that
    // opens with a brace.
    lines.on('line', (line) => {
      if (line.startsWith('{')) resolve(JSON.parse(line));
    });
  });
  const stop = () =>
    new Promise((resolve) => {
      child.once('exit', (code, signal) => resolve(signal ? signal : code));
      child.stdin.end();
    });
  return { ...info, url: new URL(info.endpoint), stop };
}
