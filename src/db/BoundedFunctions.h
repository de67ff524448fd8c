#pragma once

struct sqlite3;

// Own versions of the SQL functions whose library versions take time in
// proportion to the product of their arguments' lengths, or that the
// library runs without looking at the statement's deadline (which it checks
// only between rows: one row may call a function hundreds of times). These
// give the library's results, byte for byte, in time proportional to the
// sum of the lengths, and stop once the deadline of the thread's statement
// (TempFileDeadline) has passed: each looks at it before it starts on large
// arguments and as it works, counting its work on from the calls before it,
// so that no call and no row of calls runs on long past it. For
// connections that run statements from outside.
//
// LIKE and GLOB stay the library's: its query planner uses an index for a
// prefix search only while they are its own.
namespace BoundedFunctions {

// instr(X, Y), replace(X, Y, Z), ltrim(X, Y), rtrim(X, Y) and trim(X, Y) on
// the connection; true when each was registered.
bool install(sqlite3 *db);

} // namespace BoundedFunctions
