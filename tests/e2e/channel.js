// The page's channel to the host as the end-to-end tests see it. Every message the page posts
// (and every app.invoke, which posts the same way) is recorded in window.__tallimoCalls as
// {cmd, done}, then handed through the taps the tests set, oldest first, before it reaches the
// host. A tap may hold an answer back, answer in the host's stead, post other messages first,
// or note what went by.
//
//   await tapChannel(app, name, make, ...args)  make(...args) runs in the page and gives the tap:
//       tap(request, send) → the reply (a promise of the reply's text); request is the message
//       read ({cmd, args}); send() passes it on, send(other) posts another request instead.
//       A tap set again under the same name replaces the old one in its place.
//   In the page, window.__channel.untap(name) takes a tap away (one may take itself away).
//   await untapChannel(app, name); await trackCalls(app) records the calls without any tap.
//
// The wrapper is set once on the handler's prototype: the handler object itself is a JS wrapper
// that a garbage collection may drop (its own properties with it), and the page's next look at
// the channel gets a fresh one. A postMessage of the object's own would hide the prototype's, so
// none is left there.

// Runs in the page: puts the recording and the taps between the page and the host, once per page.
function channelInPage() {
  const handler = window.webkit.messageHandlers.tallimo;
  delete handler.postMessage;
  if (window.__channel) return;
  const proto = Object.getPrototypeOf(handler);
  const plain = proto.postMessage;
  const taps = new Map();
  window.__tallimoCalls = [];
  window.__channel = { taps, untap: (name) => taps.delete(name) };
  proto.postMessage = function (message) {
    const call = { cmd: JSON.parse(message).cmd, done: false };
    window.__tallimoCalls.push(call);
    const chain = [...taps.values()];
    const through = (i, text) =>
      i === chain.length
        ? plain.call(this, text)
        : chain[i](JSON.parse(text), (other) => through(i + 1, other === undefined ? text : JSON.stringify(other)));
    const answer = through(0, message);
    // Settled before the page's own continuation runs, which is over by the time a poll of
    // waitFor (a later task) sees `done`.
    answer.then(() => { call.done = true; }, () => { call.done = true; });
    return answer;
  };
}

export const trackCalls = (app) => app.exec(`(${channelInPage})()`);

export const tapChannel = (app, name, make, ...args) =>
  app.exec(`(${channelInPage})(); window.__channel.taps.set(arguments[0], (${make}).apply(null, arguments[1]));`, name, args);

export const untapChannel = (app, name) => app.exec(`(${channelInPage})(); window.__channel.untap(arguments[0]);`, name);
