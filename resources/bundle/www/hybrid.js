// Bridge between a web app and its container page.
//
//   hybrid.exec(success, fail, service, action, args)
//
// calls the plug-in action; success gets the message of an OK answer, fail
// the message of any other. A plug-in may answer several times on one call
// (progress, watched events) or not at all. Calls made before the container
// is connected are queued by it, not lost. Only the page itself (not a frame
// inside it) gets the bridge.
(function (global) {
    'use strict';
    if (global.hybrid) {
        return;
    }
    var OK = 1;
    var NO_RESULT = 0;
    var ERROR = 9;
    var callbacks = {};
    var nextId = 1;

    function deliver(callbackId, result) {
        var callback = callbacks[callbackId];
        if (!callback || !result || typeof result !== 'object') {
            return;
        }
        if (!result.keepCallback) {
            delete callbacks[callbackId];
        }
        if (result.status === OK) {
            if (typeof callback.success === 'function') {
                callback.success(result.message);
            }
        } else if (result.status !== NO_RESULT) {
            if (typeof callback.fail === 'function') {
                callback.fail(result.message);
            }
        }
    }

    function failSoon(callbackId, message) {
        setTimeout(function () {
            deliver(callbackId, { status: ERROR, message: message, keepCallback: false });
        }, 0);
    }

    function exec(success, fail, service, action, args) {
        var callbackId = 'cb' + nextId++;
        callbacks[callbackId] = { success: success, fail: fail };
        if (global !== global.top) {
            failSoon(callbackId, 'bridge not available');
            return;
        }
        try {
            global.postMessage({
                hybrid: 'exec',
                callbackId: callbackId,
                service: service,
                action: action,
                args: args === undefined ? [] : args,
                // Answers may come as their JSON text, parsed below: one
                // string crosses into the page instead of a copy of every
                // object of a long answer.
                answersAsText: true
            }, '*');
        } catch (e) {
            failSoon(callbackId, 'arguments cannot be sent');
        }
    }

    global.addEventListener('message', function (event) {
        if (event.source !== global) {
            return;
        }
        var data = event.data;
        if (!data || typeof data !== 'object' || data.hybrid !== 'result') {
            return;
        }
        var result = data.result;
        if (typeof data.resultText === 'string') {
            try {
                result = JSON.parse(data.resultText);
            } catch (e) {
                return;
            }
        }
        deliver(data.callbackId, result);
    });

    global.hybrid = {
        version: '1.0.0',
        exec: exec
    };
})(window);
