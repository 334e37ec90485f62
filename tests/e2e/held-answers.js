// Answers held back in the page, as a large answer sent in slices reaches the page late: the
// page's message channel keeps back the reply to a call until the test lets it go, after the
// back end has run the call and answered it. Each hold is named and takes the first call the page
// sends that it matches; the calls sent meanwhile are listed with their arguments.
//
//   await holdAnswers(app, { opening: { cmd: 'open_session', id }, step: { cmd: 'rerun' } })
//   await app.waitFor(answeredHeld('opening'))     once the back end has answered it
//   await letGo(app, 'opening')                    the page takes the answer in
//   await app.exec(() => window.__sentHeld)        [{cmd, args}] sent since holdAnswers
//   await stopHolding(app)                         the channel as it was; what is held stays so
import { tapChannel, untapChannel } from './channel.js';

/** Holds back the reply to the first call matching each named rule ({cmd, id}: the command, and
 * the `id` argument when given), through a tap on the page's channel (channel.js). */
export const holdAnswers = (app, rules) =>
  tapChannel(app, 'held-answers', (held) => {
    window.__sentHeld = [];
    window.__heldAnswers = {};
    return ({ cmd, args }, send) => {
      window.__sentHeld.push({ cmd, args });
      const reply = send();
      const name = Object.keys(held).find((n) => !window.__heldAnswers[n] && held[n].cmd === cmd && (held[n].id === undefined || held[n].id === args?.id));
      if (!name) return reply;
      const hold = (window.__heldAnswers[name] = { answered: false, release: null });
      return reply.then((answer) => new Promise((resolve) => {
        hold.answered = true;
        hold.release = () => resolve(answer);
      }));
    };
  }, rules);

/** A page predicate: the back end has answered the call held as `name`. */
export const answeredHeld = (name) => `!!window.__heldAnswers?.[${JSON.stringify(name)}]?.answered`;

/** Lets the answer held as `name` reach the page. */
export const letGo = (app, name) => app.exec((n) => window.__heldAnswers[n].release(), name);

/** Takes the holding tap away; answers still held stay so until let go. */
export const stopHolding = (app) => untapChannel(app, 'held-answers');
