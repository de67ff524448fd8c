// The message centre: apps with messages, then the messages of one app.
// Data comes from the container's message-centre plug-ins; new messages
// arrive while the page is open.
(function () {
    'use strict';
    var theme = (location.search.match(/[?&]c=([a-z]+)/) || [])[1];
    if (theme === 'green') {
        document.body.className = 'green';
    }
    var state = { appId: null, appName: '', items: [], list: 0 };
    window.msgCenter = state;

    function escapeText(text) {
        return String(text === undefined || text === null ? '' : text).replace(/[&<>"']/g, function (c) {
            return '&#' + c.charCodeAt(0) + ';';
        });
    }
    function $(id) { return document.getElementById(id); }
    function fail(message) { $('status').textContent = '无法读取消息：' + escapeText(message); }

    function showApps(answer) {
        var apps = (answer && answer.appinfos) || [];
        state.apps = apps;
        var html = '';
        apps.forEach(function (app, index) {
            var unread = Number(app.appUnreadCount) || 0;
            html += '<div class="row app" data-index="' + index + '">' +
                '<div class="icon"><img' + (app.icon ? ' src="' + escapeText(app.icon) + '"' : '') + ' alt="">' +
                (unread > 0 ? '<span class="badge">' + (unread > 99 ? '99+' : unread) + '</span>' : '') + '</div>' +
                '<div class="main"><div class="top"><span class="name">' + escapeText(app.app_name) + '</span>' +
                '<span class="time">' + escapeText(app.time) + '</span></div>' +
                '<div class="body">' + escapeText(app.msg_body) + '</div></div></div>';
        });
        $('apps').innerHTML = html;
        // An icon that cannot be had leaves the plain tile, not a broken picture.
        Array.prototype.forEach.call(document.querySelectorAll('#apps img'), function (img) {
            img.onerror = function () { img.removeAttribute('src'); };
        });
        $('empty').hidden = apps.length > 0 || state.appId !== null;
        Array.prototype.forEach.call(document.querySelectorAll('.app'), function (row) {
            row.onclick = function () {
                var app = apps[Number(row.getAttribute('data-index'))];
                openApp(app.app_id, app.app_name);
            };
        });
    }

    function loadApps() {
        hybrid.exec(showApps, fail, 'MessageCenter', 'getAppInfo', []);
    }

    // The items come a page at a time, newest first: the first page fills
    // the first screen, the next ones are asked for as the list scrolls near
    // its end, so a long list opens as fast as a short one.
    var kFirstPage = 40;
    var kNextPage = 200;

    function itemHtml(item) {
        return '<div class="row item' + (item.read ? '' : ' unread') + '" data-id="' + Number(item._id) + '">' +
            '<div class="main"><div class="top"><span class="time">' + escapeText(item.time) + '</span></div>' +
            '<div class="text">' + escapeText(item.msg_body) + '</div>' +
            '<button class="delete" data-id="' + Number(item._id) + '">删除</button></div></div>';
    }

    function showNoItems() {
        $('itemList').innerHTML = '<p id="noItems">暂无消息</p>';
    }

    // Watches the end of the list anew, so that an end still in reach after
    // a page is shown asks for the next one.
    function watchEnd() {
        var more = $('more');
        if (more) {
            moreObserver.unobserve(more);
            moreObserver.observe(more);
        }
    }

    // A fresh list asks for its first page (and replaces what is shown once
    // it comes); otherwise the page of items older than the oldest asked for
    // so far, one request at a time. An answer to a list since replaced is
    // dropped.
    function fetchItems(fresh) {
        if (!fresh && (state.loading || state.complete || state.appId === null)) {
            return;
        }
        var list = fresh ? ++state.list : state.list;
        var count = fresh ? kFirstPage : kNextPage;
        var args = [state.appId, count];
        if (!fresh) {
            args.push(state.before);
        }
        state.loading = true;
        hybrid.exec(function (answer) {
            if (list !== state.list) {
                return;
            }
            state.loading = false;
            // In the order stored: the newest last.
            var page = ((answer && answer.msginfos) || []).slice().reverse();
            // Read flags are not part of the answer: items read on this page
            // stay marked while it is open.
            var read = state.read || {};
            var html = '';
            page.forEach(function (item) {
                item.read = !!read[item._id];
                html += itemHtml(item);
            });
            if (fresh) {
                state.items = [];
                $('itemList').innerHTML = '<div id="more"></div>';
            }
            Array.prototype.push.apply(state.items, page);
            if (page.length) {
                state.before = Number(page[page.length - 1]._id);
            }
            state.complete = page.length < count;
            if (!state.items.length && state.complete) {
                showNoItems();
                return;
            }
            $('more').insertAdjacentHTML('beforebegin', html);
            watchEnd();
        }, function (message) {
            if (list === state.list) {
                state.loading = false;
                fail(message);
            }
        }, 'MessageCenter', 'getAppMessageInfo', args);
    }

    var moreObserver = new IntersectionObserver(function (entries) {
        if (entries.some(function (entry) { return entry.isIntersecting; })) {
            fetchItems(false);
        }
    }, { rootMargin: '600px 0px' });

    // One listener for every row, made or still to come.
    $('itemList').onclick = function (event) {
        var button = event.target.closest('button.delete');
        if (button) {
            removeItem(Number(button.getAttribute('data-id')), button.closest('.item'));
            return;
        }
        var row = event.target.closest('.item');
        if (row) {
            markRead(Number(row.getAttribute('data-id')), row);
        }
    };

    function loadItems() {
        fetchItems(true);
    }

    function openApp(appId, appName) {
        state.appId = appId;
        state.appName = appName;
        state.read = {};
        $('appName').textContent = appName;
        $('apps').hidden = true;
        $('empty').hidden = true;
        $('items').hidden = false;
        hybrid.exec(null, null, 'AppMenu', 'setBackButton', [1]);
        loadItems();
    }

    function closeApp() {
        state.appId = null;
        $('items').hidden = true;
        $('apps').hidden = false;
        hybrid.exec(null, null, 'AppMenu', 'setBackButton', [0]);
        loadApps();
    }

    function markRead(id, row) {
        hybrid.exec(null, null, 'MessageCenter', 'setMessageReaded', [id]);
        state.read[id] = true;
        row.className = 'row item';
    }

    function removeItem(id, row) {
        hybrid.exec(null, null, 'MessageCenter', 'deleteMessage', [id]);
        // Only its row goes; the rest of the list stays as it is.
        state.items = state.items.filter(function (item) { return Number(item._id) !== id; });
        if (row) {
            row.remove();
        }
        if (!state.items.length && state.complete) {
            showNoItems();
        } else {
            watchEnd();
        }
    }

    $('back').onclick = closeApp;
    // While one app's messages are shown the container's back button
    // returns to the app list.
    window.hback = closeApp;

    hybrid.exec(function (update) {
        state.updates = (state.updates || 0) + 1;
        if (state.appId === null) {
            loadApps();
        } else if (update && update.app_id === state.appId) {
            loadItems();
        }
    }, null, 'WatchMessage', 'messageupdated', []);
    loadApps();
}());
