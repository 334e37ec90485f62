// The page side of Tallimo's bridge to its window host. Imports nothing.
//
//   invoke(cmd, args = {})      → Promise of the answer (parsed JSON); rejects with the
//                                 rejection text itself (a string), or with a Refusal when
//                                 the back end refused the command before storing anything
//   appWindow.minimize(), .toggleMaximize(), .close() (a close request: the close-time
//                                 backup runs), .isMaximized() → Promise<boolean>,
//                                 .onResized(handler) → Promise<unlisten>; handler({width, height})
//   webview.onDragDropEvent(handler) → Promise<unlisten>; handler({type, paths}) with type
//                                 'enter' | 'over' | 'drop' | 'leave', paths on enter and drop
//   backend.onCountsStored(handler) → Promise<unlisten>: the sessions' stored counts are new
//   dialog.open({multiple, directory, title, defaultPath, filters: [{name, extensions}]})  (defaultPath: the folder to start in)
//                               → Promise<null | string | string[]> (null when cancelled)
//   dialog.save({defaultPath, filters}) → Promise<null | string>
//   dialog.message(text, {title, kind})  → Promise (kind: 'info' | 'warning' | 'error')
//   updater.check()             → Promise<null | {version, notes, date, downloadAndInstall()}>
//   processes.restart()
//   Drag region: a primary-button press on an element carrying the attribute
//   data-tallimo-drag-region moves the window; a double click toggles maximised.
//   installBridge() installs it, once, before the page's first call.
//
// The protocol (calls, answers, answers by script, members ahead, parts behind, their order) is
// written once, at the top of app/platform/bridge.hpp.

const handlerName = 'tallimo';

// The scripts of the protocol, __tallimoAnswer(envelope): an answer is kept here until its call
// takes it (__tallimoTake), members ahead until their answer takes them back in (a failure lets
// them go), the slices of a large list until the value they belong to, parts behind until their
// end; behindOf(answer) holds those.
const delivered = new Map(); // id → envelope
const awaited = new Map(); // id → resolve
const ahead = new Map(); // id → {name: value} of the members sent ahead
const following = new Map(); // id → what comes behind the answer, until its end
const behind = new WeakMap(); // answer → {parts: {name: [{from, text}]}, ended, waiting: [wake]}
const lifted = new Map(); // id → the large lists of the text on its way, a slice at a time: [{at, items}]
// The value of a text whose large lists came before it in slices: each list goes back where it
// stands.
const withLists = (id, value) => {
  for (const { at, items } of lifted.get(id) ?? []) {
    let holder = value;
    for (const key of at.slice(0, -1)) holder = holder[key];
    holder[at.at(-1)] = items;
  }
  lifted.delete(id);
  return value;
};
const addSlice = (id, at, slice) => {
  const lists = lifted.get(id) ?? [];
  lifted.set(id, lists);
  const last = lists.at(-1);
  const list = last && last.at.join('\u0000') === at.join('\u0000') ? last : { at, items: [] };
  if (list !== last) lists.push(list);
  for (const item of slice) list.items.push(item);
};
// The protocol's scripts, which the host runs in the page.
const answerScripts = () => [
  ['__tallimoAnswer', (envelope) => {
    const slice = envelope.items ?? envelope.okItems;
    if (slice !== undefined) {
      addSlice(envelope.id, envelope.at, slice);
      return;
    }
    if ('ok' in envelope) envelope.ok = withLists(envelope.id, envelope.ok);
    if ('ahead' in envelope) {
      const members = ahead.get(envelope.id) ?? {};
      members[envelope.ahead] = withLists(envelope.id, envelope.value);
      ahead.set(envelope.id, members);
      return;
    }
    if ('behind' in envelope || 'behindEnd' in envelope) {
      const store = following.get(envelope.id);
      if (!store) return;
      if (envelope.behindEnd) {
        following.delete(envelope.id);
        store.ended = true;
      } else {
        (store.parts[envelope.behind] ??= []).push({ from: envelope.from, text: envelope.text });
      }
      for (const wake of store.waiting.splice(0)) wake();
      return;
    }
    const members = ahead.get(envelope.id);
    if (members) {
      ahead.delete(envelope.id);
      if (envelope.ok !== null && typeof envelope.ok === 'object') {
        Object.assign(envelope.ok, members);
        const store = { parts: {}, ended: false, waiting: [] };
        following.set(envelope.id, store);
        behind.set(envelope.ok, store);
      }
    }
    const take = awaited.get(envelope.id);
    if (take) {
      awaited.delete(envelope.id);
      take(envelope);
    } else {
      delivered.set(envelope.id, envelope);
    }
  }],
  // The envelope of a call answered {via: id}; the tests' own calls take theirs with it too.
  ['__tallimoTake', (id) => {
    const envelope = delivered.get(id);
    if (envelope) {
      delivered.delete(id);
      return Promise.resolve(envelope);
    }
    return new Promise((resolve) => awaited.set(id, resolve));
  }],
];

/** What follows `answer` in parts: {parts(name) → the parts of member `name` arrived so far, in
 * the order sent (a list that grows), ended() → whether they all have, next() → Promise settled
 * when the next part or the end arrives}; null for an answer with none. */
export function behindOf(answer) {
  const store = answer !== null && typeof answer === 'object' ? behind.get(answer) : undefined;
  if (!store) return null;
  return {
    parts: (name) => (store.parts[name] ??= []),
    ended: () => store.ended,
    next: () => (store.ended ? Promise.resolve() : new Promise((wake) => store.waiting.push(wake))),
  };
}

/** The rejection of a command that the back end refused before any of its writes (its answer
 * marked "untouched"): the store is as it was. Its message is the refusal's text, which String()
 * gives too, as for every other rejection. */
export class Refusal extends Error {
  untouched = true;

  toString() {
    return this.message;
  }
}

export async function invoke(cmd, args = {}) {
  const channel = globalThis.webkit?.messageHandlers?.[handlerName];
  if (!channel) throw 'Tallimo bridge unavailable';
  let answer = JSON.parse(await channel.postMessage(JSON.stringify({ cmd, args })));
  if ('via' in answer) answer = await globalThis.__tallimoTake(answer.via);
  if ('err' in answer) throw answer.untouched === true ? new Refusal(answer.err) : answer.err;
  return answer.ok;
}

// ---- events from the host
const listeners = new Map(); // listener id → {event, handler}

// The host's events, each handed to the listeners of its name.
function dispatchEvent(event, payload) {
  for (const l of [...listeners.values()]) {
    if (l.event === event) l.handler(payload);
  }
}

async function listen(event, handler) {
  const eventId = await invoke('plugin:event|listen', { event });
  listeners.set(eventId, { event, handler });
  return async () => {
    if (!listeners.delete(eventId)) return;
    await invoke('plugin:event|unlisten', { event, eventId });
  };
}

// ---- the current window
export const appWindow = {
  minimize: () => invoke('plugin:window|minimize'),
  toggleMaximize: () => invoke('plugin:window|toggle_maximize'),
  close: () => invoke('plugin:window|close'),
  isMaximized: () => invoke('plugin:window|is_maximized'),
  onResized: (handler) => listen('tallimo://resize', handler),
};

// ---- the current web view
export const webview = {
  onDragDropEvent: (handler) => listen('tallimo://drag-drop', handler),
};

// ---- the back end's own news
export const backend = {
  /** handler() once the stored counts of every session are up to date again after a change that
   * reaches them all (decisions forgotten, a rule added, deleted, imported or received). */
  onCountsStored: (handler) => listen('tallimo://counts', handler),
};

// ---- dialogs
export const dialog = {
  open: (options = {}) => invoke('plugin:dialog|open', options),
  save: (options = {}) => invoke('plugin:dialog|save', options),
  message: (text, options = {}) => invoke('plugin:dialog|message', { ...options, message: String(text) }),
};

// ---- self-update and restart
export const updater = {
  async check() {
    // The host keeps the update it found under `rid`.
    const update = await invoke('plugin:updater|check');
    if (!update) return null;
    const { rid, version, notes, date } = update;
    return { version, notes, date, downloadAndInstall: () => invoke('plugin:updater|download_and_install', { rid }) };
  },
};

export const processes = {
  restart: () => invoke('plugin:process|restart'),
};

// ---- drag region of the page's own title bar
function dragOrMaximize(e) {
  if (e.button !== 0 || !(e.target instanceof Element)) return;
  if (!e.target.hasAttribute('data-tallimo-drag-region')) return;
  e.preventDefault();
  const op = e.detail === 2 ? 'plugin:window|internal_toggle_maximize' : 'plugin:window|start_dragging';
  invoke(op).catch(() => {});
}

/** Installs the page's half of the bridge, once, before the page's first call: the functions the
 * host's scripts call in the page (the protocol's answers and the events), and the drag region. */
export function installBridge() {
  for (const [name, value] of [...answerScripts(), ['__tallimoEvent', dispatchEvent]]) {
    if (!Object.hasOwn(globalThis, name)) Object.defineProperty(globalThis, name, { value });
  }
  if (globalThis.document && !globalThis.__tallimoDragRegion) {
    Object.defineProperty(globalThis, '__tallimoDragRegion', { value: true });
    document.addEventListener('mousedown', dragOrMaximize);
  }
}
