#pragma once

// What the web engine needs of the application and its windows from the
// start: the engine itself loads only with the first web page (KZWebView).
namespace KZWebEngineSetup {

// Before the application object exists: the engine draws through Qt's
// shared OpenGL context, which the application object makes only when it is
// asked for before it is made.
void beforeApplication();

// After the application object, before the first window: where OpenGL
// works, windows compose through it from the start. A window made for plain
// drawing is destroyed and made anew (another native window, its place on
// the screen lost) when the first web page goes into it.
void beforeFirstWindow();

} // namespace KZWebEngineSetup
