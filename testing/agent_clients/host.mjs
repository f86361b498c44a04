// Starts the built agent_endpoint_host (named by AGENT_ENDPOINT_HOST) and
// gives its endpoint and tokens; the host stops when its standard input
// closes. `args` are the host's options (such as '--paused'); `control`
// sends the host a control line (such as 'check history') and waits for its
// answer.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';

export async function startHost(args = []) {
  const path = process.env.AGENT_ENDPOINT_HOST;
  if (!path) throw new Error('AGENT_ENDPOINT_HOST does not name the built agent_endpoint_host');
  const child = spawn(path, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: child.stdout });
  // The JSON lines after the first, each taken by the control line waiting
  // for it.
  const answers = [];
  const info = await new Promise((resolve, reject) => {
    child.once('exit', (code) => reject(new Error(`agent_endpoint_host ended with ${code}`)));
    // Its debug lines share standard output; the JSON lines are the ones
    // that open with a brace.
    let first = true;
    lines.on('line', (line) => {
      if (!line.startsWith('{')) return;
      if (first) {
        first = false;
        resolve(JSON.parse(line));
      } else if (answers.length > 0) {
        answers.shift()(JSON.parse(line));
      }
    });
  });
  const control = async (line) => {
    const answered = new Promise((resolve) => answers.push(resolve));
    child.stdin.write(line + '\n');
    const answer = await answered;
    if (answer.control !== line) throw new Error(`agent_endpoint_host answered ${JSON.stringify(answer)} to ${line}`);
  };
  const stop = () =>
    new Promise((resolve) => {
      child.once('exit', (code, signal) => resolve(signal ? signal : code));
      child.stdin.end();
    });
  return { ...info, url: new URL(info.endpoint), control, stop };
}
