#pragma once

// What the framing tests of the pages' proxy send behind an answer's head.

#include <QByteArray>

namespace proxytest {

// The head's end as the proxy writes it.
inline const QByteArray kClose = "Connection: close\r\nProxy-Connection: close\r\n\r\n";
// A second answer a server sends behind the first, hoping it is taken for the next.
inline const QByteArray kSmuggled = "HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\nsmuggled";

} // namespace proxytest
