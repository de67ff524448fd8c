// Bridge between a web app and its container. Placeholder: the container
// fills in the calls; pages can already test for it.
(function (global) {
    'use strict';
    if (global.hybrid) {
        return;
    }
    global.hybrid = {
        version: '0.1',
        ready: false,
        exec: function (success, fail, service, action, args) {
            if (typeof fail === 'function') {
                fail('not available: ' + service + '.' + action);
            }
        }
    };
})(window);
