(function () {
  'use strict';
  if (window.top !== window || !('fragmentDirective' in document) || window.__velomarkBridge) return;
  const uncurry = Function.prototype.call.bind.bind(Function.prototype.call);
  const dispatch = uncurry(EventTarget.prototype.dispatchEvent);
  const listen = uncurry(EventTarget.prototype.addEventListener);
  const detailOf = uncurry(Object.getOwnPropertyDescriptor(CustomEvent.prototype, 'detail').get);
  const own = uncurry(Object.prototype.hasOwnProperty);
  const EventType = CustomEvent, PromiseType = Promise, ErrorType = Error;
  const stringify = JSON.stringify, parse = JSON.parse;
  const define = Object.defineProperty, freeze = Object.freeze;
  const doc = document;
  const pending = {__proto__: null};
  let nextId = 1;
  listen(doc, 'velomark-bridge-answer', function (event) {
    let answer;
    try { answer = parse(detailOf(event)); } catch (e) { return; }
    if (!answer || typeof answer !== 'object' || !own(answer, 'id')) return;
    const settle = pending[answer.id];
    if (settle === undefined) return;
    delete pending[answer.id];
    settle(answer);
  });
  const request = function (name, args) {
    const id = nextId++;
    return new PromiseType(function (resolve, reject) {
      const argsText = stringify(args);
      pending[id] = function (answer) {
        if (own(answer, 'error')) return reject(new ErrorType(answer.error));
        const text = own(answer, 'answer') ? answer.answer : null;
        if (typeof text !== 'string') return resolve(undefined);
        let value;
        try { value = parse(text); } catch (e) {
          return reject(new ErrorType('Failed to parse binding result as JSON'));
        }
        resolve(value);
      };
      dispatch(doc, new EventType('velomark-bridge-call', {__proto__: null,
          detail: stringify({__proto__: null, id: id, name: name, args: argsText})}));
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
