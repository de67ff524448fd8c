#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>
#include <utility>

// The web engine's proxy: its pages reach a node that asks for the secure
// connection through the tunnel's local port, like the platform clients
// (KZTunnelRoute), and every other address straight. The engine keeps the
// platform's own name for its certificate check and Host header; the proxy
// only carries bytes. It listens on 127.0.0.1 on a thread of its own and
// takes CONNECT (https) and plain http requests; a plain request goes alone
// to its server, and the connection closes once the answer has passed
// (the answer says so). Requests and answers are read by one grammar
// (HttpAnswerFramer.h): an answer it cannot frame is a 502, never passed as
// it came. While the tunnel has no
// port for an address, a connection waits for it, at most 15 s, and then
// gets the tunnel's failure as a 502 answer.
//
// Any local process can reach 127.0.0.1. The proxy resets another user's
// connection as it is accepted (the kernel's socket table says whose it
// is; where it cannot tell, it resets every connection), and serves only who knows a user name and password made for
// this run (answered by the engine when the proxy asks, 407), never an address of this machine (its loopback or an
// address of one of its interfaces; a name is resolved first and the address checked is the one connected; while the
// interfaces cannot be listed, no address but a tunnelled node's). The
// connections of the app's own user are bounded, so that no process can
// take the app's file handles: a request head must be whole within a
// deadline, a connection that carries nothing for a while is closed, at
// most so many heads are awaited at once (the oldest goes for a newer one)
// and at most so many connections carry pages (beyond, 503).
namespace KZWebTunnelProxy {

struct Limits {
    int headMs = 10 * 1000;
    // As long as the engine keeps a used connection for reuse.
    int idleMs = 300 * 1000;
    int maxWaitingHeads = 64;
    // The engine opens at most 32 to one proxy per profile; each one
    // carrying holds two handles.
    int maxCarrying = 128;
};
Limits limits();
// For tests; connections made from then on take them.
void setLimits(const Limits &limits);

// Which of the kernel's tables tell whose a connection is: sock_diag, and
// /proc/net where it does not answer (the default); /proc/net alone; none
// (every connection is then refused).
enum class PeerTables { Kernel, ProcNetOnly, None };
// For tests.
void setPeerTables(PeerTables tables);
PeerTables peerTables();

// For tests: runs on the proxy's thread each time connections wait to be
// accepted, before any is.
void setAcceptHook(std::function<void()> hook);
std::function<void()> acceptHook();
// Where a whole request's client is asked whether it is still there: before
// its server's connection is made, and once it is made (before its first
// byte).
enum class RequestStep { Connecting, Connected };
// For tests: runs on the proxy's thread at each of those steps, before the
// client is asked.
void setRequestHook(std::function<void(RequestStep)> hook);
std::function<void(RequestStep)> requestHook();

// Starts the proxy once, on the socket made at start (StartEnvironment) or,
// where there was none, on one it makes itself: where it cannot listen (no
// descriptor, no free port) it tries again on its own thread, waiting longer
// each time up to 5 s, and the log says once why it waits.
// whenListening calls `listening` with its port at once when it is known,
// else later on the application's thread; start() returns it, waiting for
// it (never on the window's thread).
void whenListening(std::function<void(quint16)> listening);
quint16 start();

// The user name and password the proxy asks for (made once per run); never
// to be logged.
std::pair<QString, QString> credential();

// Starts the proxy and names it to the web engine as it starts
// (KZWebView::setBeforeEngineLoads): calls `ready` with the user name and
// password the engine answers the proxy with (empty ones when the pages use
// another proxy, chosen in the environment, or none) and whether the proxy
// is in force. Where it does not listen yet, the engine starts at once with
// an application proxy that fails closed (QNetworkProxy; the app's own
// connections take none), so that no page goes past the proxy, and `ready`
// is called again once the proxy listens and the application proxy names
// it.
void useForWebEngine(const std::function<void(const std::pair<QString, QString> &, bool)> &ready);

} // namespace KZWebTunnelProxy
