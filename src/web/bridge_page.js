(function () {
  'use strict';
  if (window.top !== window || !('fragmentDirective' in document) || window.__velomarkBridge) return;
  const uncurry = Function.prototype.call.bind.bind(Function.prototype.call);
  const dispatch = uncurry(EventTarget.prototype.dispatchEvent);
  const listen = uncurry(EventTarget.prototype.addEventListener);
  const detailOf = uncurry(Object.getOwnPropertyDescriptor(CustomEvent.prototype, 'detail').get);
  const indexOf = uncurry(String.prototype.indexOf), slice = uncurry(String.prototype.slice);
  const EventType = CustomEvent, PromiseType = Promise, ErrorType = Error;
  const stringify = JSON.stringify, parse = JSON.parse;
  const define = Object.defineProperty, freeze = Object.freeze;
  const doc = document;
  const pending = {__proto__: null};
  let nextId = 1;
  // "<id> a <JSON text>", "<id> u" or "<id> e <message>" (bridge_channel.js).
  listen(doc, 'velomark-bridge-answer', function (event) {
    const detail = detailOf(event);
    if (typeof detail !== 'string') return;
    const kindAt = indexOf(detail, ' ');
    if (kindAt < 0) return;
    const id = slice(detail, 0, kindAt);
    const settle = pending[id];
    if (settle === undefined) return;
    delete pending[id];
    settle(slice(detail, kindAt + 1, kindAt + 2), slice(detail, kindAt + 3));
  });
  const request = function (name, args) {
    const id = nextId++;
    return new PromiseType(function (resolve, reject) {
      const argsText = stringify(args);
      pending[id] = function (kind, text) {
        if (kind === 'e') return reject(new ErrorType(text));
        if (kind !== 'a') return resolve(undefined);
        let value;
        try { value = parse(text); } catch (e) {
          return reject(new ErrorType('Failed to parse binding result as JSON'));
        }
        resolve(value);
      };
      dispatch(doc, new EventType('velomark-bridge-call', {__proto__: null,
          detail: id + ' ' + name + ' ' + argsText}));
    });
  };
  const bind = function (name) {
    const fn = function (...args) { return request(name, args); };
    define(window, name, {__proto__: null, value: fn, writable: true, configurable: true,
                          enumerable: false});
  };
  const unbind = function (name) { delete window[name]; };
  define(window, '__velomarkBridge', {__proto__: null,
      value: freeze({__proto__: null, bind: bind, unbind: unbind})});
})();
