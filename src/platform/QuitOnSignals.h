#pragma once

class QCoreApplication;

// SIGINT and SIGTERM end the application's event loop (through a socket pair,
// so the handler itself only writes a byte), letting the program close its
// stores cleanly. False when the handlers could not be installed.
bool quitOnSignals(QCoreApplication &app);
