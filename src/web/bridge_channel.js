(function () {
  'use strict';
  if (window.top !== window || !('fragmentDirective' in document)) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.velomarkBridge;
  if (!channel) return;
  let secret = null;  // a string once the native side has answered
  const waiting = [];
  const answer = (id, fields) => {
    fields.id = id;
    document.dispatchEvent(new CustomEvent('velomark-bridge-answer', {detail: JSON.stringify(fields)}));
  };
  const errorText = (error) =>
      error && error.message !== undefined ? String(error.message) : String(error);
  const post = (call, args) => {
    // One text, "<secret> <name> <arguments>": a single string reaches the
    // native side sooner than an object of fields, and the arguments (a
    // mail's attachment may be tens of megabytes) are neither escaped nor
    // parsed again on the way.
    channel.postMessage(secret + ' ' + call.name + ' ' + args)
        .then((text) => answer(call.id, {answer: typeof text === 'string' ? text : null}),
              (error) => answer(call.id, {error: errorText(error)}));
  };
  // Long arguments go over in parts, each taken before the next is sent:
  // the native side takes a message apart on its main thread, and one of
  // tens of megabytes would hold the window for a second or more. A part
  // never ends between the two halves of a surrogate pair. Answers the
  // rest, which goes with the call itself.
  const sendParts = (call) => {
    let at = 0;
    const next = () => {
      if (call.args.length - at <= 131072) return call.args.slice(at);
      let end = at + 131072;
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
  // later call, so calls still reach the native side in their order.
  let tail = Promise.resolve();
  // Without a secret every call is refused: it goes without its arguments,
  // and with the address of this document for the log (the view may be on
  // its way to another page by then).
  const refused = (call) => {
    tail = tail.then(() => channel.postMessage({kind: 'call', name: call.name, address: document.URL}))
        .then(() => answer(call.id, {error: 'Bridge call refused'}),
              (error) => answer(call.id, {error: errorText(error)}));
  };
  const send = (call) => {
    if (secret === '') return refused(call);
    tail = tail.then(() => sendParts(call))
        .then((rest) => post(call, rest), (error) => answer(call.id, {error: errorText(error)}));
  };
  // Calls made before the answer go out with it, in their order.
  const start = (s) => {
    secret = typeof s === 'string' ? s : '';
    for (const call of waiting.splice(0)) send(call);
  };
  channel.postMessage({kind: 'hello'}).then(start, () => start(''));
  document.addEventListener('velomark-bridge-call', (event) => {
    let call;
    try { call = JSON.parse(event.detail); } catch (e) { return; }
    if (!call || typeof call.id !== 'number' || typeof call.name !== 'string' ||
        typeof call.args !== 'string') return;
    if (secret === null) waiting.push(call); else send(call);
  });
})();
