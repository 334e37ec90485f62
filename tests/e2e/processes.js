// The processes of a test run as /proc shows them: a process's children and descendants, when it
// started, whether it still runs, its resident size and name, a table of their states for a failure's report, and how a child
// is ended; and the dynamic loader a program names.
import { readFileSync, readdirSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';

// The children of `pid`, of all its threads.
export function childPids(pid) {
  const out = [];
  try {
    for (const task of readdirSync(`/proc/${pid}/task`)) {
      const list = readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').trim();
      if (list) out.push(...list.split(/\s+/).map(Number));
    }
  } catch {}
  return out;
}

// The dynamic loader an ELF program names (its PT_INTERP segment); 64-bit
// little-endian programs only, as the program is built.
export function loaderOf(binary) {
  const elf = readFileSync(binary);
  const phoff = Number(elf.readBigUInt64LE(0x20));
  const [size, count] = [elf.readUInt16LE(0x36), elf.readUInt16LE(0x38)];
  for (let i = 0; i < count; i++) {
    const at = phoff + i * size;
    if (elf.readUInt32LE(at) !== 3) continue; // PT_INTERP
    const offset = Number(elf.readBigUInt64LE(at + 8));
    const length = Number(elf.readBigUInt64LE(at + 32));
    return elf.subarray(offset, offset + length).toString('latin1').replace(/\0+$/, '');
  }
  throw new Error(`${binary} names no dynamic loader`);
}

// Every process under `pid`, children before their own children.
export function descendants(pid) {
  const out = [];
  for (const child of childPids(pid)) out.push(child, ...descendants(child));
  return out;
}

const bootEpochMs = Date.now() - Number(readFileSync('/proc/uptime', 'utf8').split(' ')[0]) * 1000;
// When `pid` started, in ms since the epoch (from /proc, 10 ms steps).
export function processStart(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return bootEpochMs + (Number(fields[19]) / 100) * 1000; // starttime, in clock ticks of 1/100 s
}

// A process may end between any two looks at /proc.
export const alive = (pid) => {
  try {
    return !readFileSync(`/proc/${pid}/stat`, 'utf8').includes(') Z ');
  } catch {
    return false;
  }
};

// The resident size of a process in kB; 0 once it has ended.
export function residentKb(pid) {
  try {
    return Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
  } catch {
    return 0;
  }
}

// The command name of a process (the kernel cuts it at 15 bytes); empty once it has ended.
export function processName(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '';
  }
}

// Ends a child process: asked first, killed after `ms`.
export async function stopProcess(proc, ms = 3000) {
  if (!proc || proc.exitCode !== null || proc.signalCode !== null) return;
  proc.kill('SIGTERM');
  const end = Date.now() + ms;
  while (proc.exitCode === null && proc.signalCode === null && Date.now() < end) await sleep(20);
  if (proc.exitCode === null && proc.signalCode === null) proc.kill('SIGKILL');
}

// Each process with its state (R running, S asleep, D in the disk…) and the
// processor time it has used, and the machine's load: a process asleep with
// little time used while the machine is idle is a hang, not slowness.
export function processTable(pids) {
  const tick = 100; // clock ticks per second
  const rows = [];
  for (const pid of new Set(pids)) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      const threads = f[17];
      rows.push(`${name}[${pid}] ${f[0]} ${((Number(f[11]) + Number(f[12])) / tick).toFixed(1)} s CPU, ${threads} threads`);
    } catch {
      rows.push(`[${pid}] gone`);
    }
  }
  let load = '?';
  try {
    load = readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
  } catch {}
  return `processes (load ${load}): ${rows.join('; ') || 'none'}`;
}
