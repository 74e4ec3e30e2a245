(function () {
  'use strict';
  if (window.top !== window || !('fragmentDirective' in document)) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.velomarkBridge;
  if (!channel) return;
  let secret = null;  // a string once the native side has answered
  const waiting = [];
  // An answer goes to the page as one text: "<id> a <answer>" (the JSON
  // text of the value), "<id> u" (undefined) or "<id> e <message>" (an
  // Error).
  const answer = (id, kind, text) => {
    document.dispatchEvent(new CustomEvent('velomark-bridge-answer',
        {detail: text === undefined ? id + ' ' + kind : id + ' ' + kind + ' ' + text}));
  };
  const errorText = (error) =>
      error && error.message !== undefined ? String(error.message) : String(error);
  const post = (call, args) => {
    // One text, "<secret> <name> <arguments>": a single string reaches the
    // native side sooner than an object of fields, and the arguments (a
    // mail's attachment may be tens of megabytes) are neither escaped nor
    // parsed again on the way.
    channel.postMessage(secret + ' ' + call.name + ' ' + args)
        .then((text) => typeof text === 'string' ? answer(call.id, 'a', text) : answer(call.id, 'u'),
              (error) => answer(call.id, 'e', errorText(error)));
  };
  // Long arguments go over in parts, each taken before the next is sent:
  // the native side takes a message apart on its main thread, and one of
  // tens of megabytes would hold the window for a second or more. A part
  // never ends between the two halves of a surrogate pair. Answers the
  // rest, which goes with the call itself.
  const PART = 131072;
  const sendParts = (call) => {
    let at = 0;
    const next = () => {
      if (call.args.length - at <= PART) return call.args.slice(at);
      let end = at + PART;
      const unit = call.args.charCodeAt(end - 1);
      if (unit >= 0xD800 && unit <= 0xDBFF) end -= 1;
      const text = call.args.slice(at, end);
      at = end;
      return channel.postMessage({kind: 'part', secret: secret, text: text,
                                  total: call.args.length}).then(next);
    };
    return Promise.resolve().then(next);
  };
  // The parts of one call and the call itself go out before anything of a
  // later call, so calls still reach the native side in their order. A call
  // of one part, with nothing before it still to go, goes at once.
  let tail = Promise.resolve();
  let behindTail = 0;
  const later = (work) => {
    behindTail += 1;
    tail = tail.then(work).then(() => { behindTail -= 1; });
  };
  // Without a secret every call is refused: it goes without its arguments,
  // and with the address of this document for the log (the view may be on
  // its way to another page by then).
  const refused = (call) => {
    later(() => channel.postMessage({kind: 'call', name: call.name, address: document.URL})
        .then(() => answer(call.id, 'e', 'Bridge call refused'),
              (error) => answer(call.id, 'e', errorText(error))));
  };
  const send = (call) => {
    if (secret === '') return refused(call);
    if (behindTail === 0 && call.args.length <= PART) return post(call, call.args);
    later(() => sendParts(call)
        .then((rest) => post(call, rest), (error) => answer(call.id, 'e', errorText(error))));
  };
  // Calls made before the answer go out with it, in their order.
  const start = (s) => {
    secret = typeof s === 'string' ? s : '';
    for (const call of waiting.splice(0)) send(call);
  };
  channel.postMessage({kind: 'hello'}).then(start, () => start(''));
  // A call comes from the page as one text, "<id> <name> <arguments>" (the
  // arguments' JSON text), so they are neither escaped nor parsed again.
  document.addEventListener('velomark-bridge-call', (event) => {
    const detail = event.detail;
    if (typeof detail !== 'string') return;
    const nameAt = detail.indexOf(' ');
    const argsAt = nameAt < 0 ? -1 : detail.indexOf(' ', nameAt + 1);
    if (argsAt < 0) return;
    const id = detail.slice(0, nameAt);
    if (!/^[1-9][0-9]*$/.test(id)) return;
    const call = {id: id, name: detail.slice(nameAt + 1, argsAt), args: detail.slice(argsAt + 1)};
    if (secret === null) waiting.push(call); else send(call);
  });
})();
