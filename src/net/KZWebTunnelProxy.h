#pragma once

#include <QtGlobal>

// The web engine's proxy: its pages reach a node that asks for the secure
// connection through the tunnel's local port, like the platform clients
// (KZTunnelRoute), and every other address straight. The engine keeps the
// platform's own name for its certificate check and Host header; the proxy
// only carries bytes. It listens on 127.0.0.1 on a thread of its own and
// takes CONNECT (https) and plain http requests. While the tunnel has no
// port for an address, a connection waits for it, at most 15 s, and then
// gets the tunnel's failure as a 502 answer.
namespace KZWebTunnelProxy {

// Starts the proxy once; its port (0 when it cannot listen).
quint16 start();

// Starts the proxy and names it to the web engine; before the engine starts.
void useForWebEngine();

} // namespace KZWebTunnelProxy
