// A thin W3C WebDriver client over fetch: a connection to a driver and the session it drives, each
// request with a deadline; and a free local port to start a driver on.
import net from 'node:net';

// A local port free now, for a driver to listen on.
export function freePort() {
  return new Promise((res, rej) => {
    const s = net.createServer();
    s.unref();
    s.on('error', rej);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => res(port));
    });
  });
}

// What the driver answered with an error (as opposed to no answer at all).
export class WebDriverError extends Error {}

// A WebDriver connection: the driver's address and the session it drives
// (both change when the program restarts and another driver attaches).
export function webDriverLink(port) {
  const wd = {
    base: `http://127.0.0.1:${port}`,
    session: null,
    // The path of the current session.
    at: () => `/session/${wd.session}`,
    request,
  };
  // No WebDriver call may hang a test: each has a deadline, past the
  // page's own script timeout (driverTimeouts) so that WebDriver answers
  // first.
  async function request(method, path, body, timeoutMs = 150000, cancel = null) {
    let res, json;
    const timeout = AbortSignal.timeout(timeoutMs);
    try {
      res = await fetch(wd.base + path, {
        method,
        headers: body ? { 'content-type': 'application/json' } : {},
        body: body ? JSON.stringify(body) : undefined,
        signal: cancel ? AbortSignal.any([timeout, cancel]) : timeout,
      });
      json = await res.json();
    } catch (e) {
      if (!timeout.aborted) throw e;
      const late = new Error(`${method} ${path}: no answer from WebDriver within ${timeoutMs} ms`);
      late.name = 'TimeoutError';
      throw late;
    }
    if (!res.ok) throw new WebDriverError(`${method} ${path}: ${json.value?.error}: ${json.value?.message}`);
    return json.value;
  }
  return wd;
}
