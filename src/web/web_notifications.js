(function () {
  'use strict';
  const Original = window.Notification;
  if (typeof Original !== 'function') return;
  const apply = Reflect.apply;
  const construct = Reflect.construct;
  const defineProperty = Object.defineProperty;
  const create = Object.create;
  const toText = String;
  const replaceAll = String.prototype.replaceAll;
  const OriginalPromise = Promise;
  const then = Promise.prototype.then;
  const request = Original.requestPermission;

  // Read from the engine's own constructor each time (a property of the
  // engine's making, no getter to take): a page that changed it would only
  // change its own answer, never what the engine lets it show.
  const requestPermission = function requestPermission(callback) {
    if (Original.permission !== 'granted') return apply(request, Original, arguments);
    const answer = new OriginalPromise((resolve) => resolve('granted'));
    if (typeof callback === 'function') apply(then, answer, [callback]);
    return answer;
  };
  defineProperty(Original, 'requestPermission',
                 {value: requestPermission, writable: true, configurable: true, enumerable: true});

  const withoutNul = (value) => typeof value === 'symbol' ? value
      : apply(replaceAll, toText(value), ['\u0000', '\uFFFD']);
  const Notification = new Proxy(Original, {
    construct(target, args, newTarget) {
      if (args.length > 0) args[0] = withoutNul(args[0]);
      const options = args[1];
      if (options !== null && (typeof options === 'object' || typeof options === 'function')) {
        const body = options.body;
        if (body !== undefined)
          args[1] = create(options, {body: {value: withoutNul(body), enumerable: true}});
      }
      return construct(target, args, newTarget);
    },
  });
  defineProperty(window, 'Notification',
                 {value: Notification, writable: true, configurable: true, enumerable: false});
})();
